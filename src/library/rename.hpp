#pragma once
// Gives a recording a new name: its format stays, a taken name gets a number, the same-name
// subtitle follows, and no existing file is ever replaced.
#include <filesystem>
#include <functional>
#include <string>

#include "app/app_state.hpp"
#include "common/error.hpp"
#include "library/recording_info.hpp"

namespace rec {

// Called with the chosen target after it was found free and before the file is moved there
// (tests create the target at that moment).
using BeforeRename = std::function<void(const std::filesystem::path& target)>;

// The record under its new name, or the text of the first refusal or failure.
Answer<RecordingInfo> rename_recording_file(const std::string& id, const std::string& new_name,
                                            const AppState& state, const BeforeRename& before_rename = {});

// The page command.
Answer<RecordingInfo> rename_recording(const std::string& id, const std::string& new_name, const AppState& state);

}  // namespace rec
