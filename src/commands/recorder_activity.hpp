#pragma once
// What the recorder is doing, as the library's records and the background jobs need it.
#include <filesystem>
#include <string>
#include <utility>

#include "app/app_state.hpp"
#include "common/error.hpp"
#include "library/recording_info.hpp"
#include "library/records.hpp"

namespace rec {

// The id of the recording in progress (none when idle) and the recorder's state text, from
// one status snapshot.
ActiveRecording recorder_activity(const AppState& state);

// True while the recorder records (or pauses on) this very id.
bool is_being_recorded(const AppState& state, const std::string& id);

// The common precondition of the editing jobs and of song recognition: the recording exists,
// is a file and is not being recorded. Answers its record and the path of its file.
Answer<std::pair<RecordingInfo, std::filesystem::path>> resolve_recording_for_job(const AppState& state,
                                                                                  const std::string& id);

}  // namespace rec
