#pragma once
// Gives a recording file a new name: its format stays, a taken name gets a number, the same-name
// subtitle follows, and no existing file is ever replaced.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/files.hpp"

namespace rec {

// Called with the chosen target after it was found free and before the file is moved there
// (tests create the target at that moment).
using BeforeRename = std::function<void(const std::filesystem::path& target)>;

// The subtitle a recognised title was read from, held open from just before the read (none:
// there was none). A rename after that title goes ahead only while the recording's subtitle is
// still that same file: moved away, deleted or replaced, the title belongs to no recording here.
struct LyricsSource {
    std::optional<PinnedFile> subtitle;
};

struct RenamedFile {
    std::string id;      // the recording's id after the rename
    bool moved = false;  // false when the new name is the file's current name
};

// Renames the file of id in recordings_dir after new_name; the error is the text of the first
// refusal or failure. The caller tests first that no job holds the recording, and holds off
// every other rename until this one has returned (so the source test and the move are one step).
Answer<RenamedFile> rename_recording_in_folder(const std::filesystem::path& recordings_dir, const std::string& id,
                                               const std::string& new_name, const BeforeRename& before_rename = {},
                                               const LyricsSource* lyrics_source = nullptr);

}  // namespace rec
