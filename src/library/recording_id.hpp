#pragma once
// Recording ids and the files they name. An id is the stem of a file in the recordings
// folder; extensions match in any letter case.
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace rec {

// Not empty, and without "/", "\", ":" and NUL.
bool is_valid_recording_id(std::string_view id);

// The regular file in dir named id + "." + extension, the extension in any letter case
// (the exact lower-case name first; among other spellings the byte-wise smallest name).
std::optional<std::filesystem::path> file_with_extension(const std::filesystem::path& dir,
                                                         std::string_view id,
                                                         std::string_view lower_extension);

// The audio file of id: its .mp3, else its .wav. Errors: "无效的音频 ID", "文件不存在".
Answer<std::filesystem::path> recording_path(const std::filesystem::path& dir, std::string_view id);

// The stems that files of folder with one of the given extensions (lower case with the dot,
// ".wav"; matched in any letter case) hold, leaving out the file `except`.
std::set<std::string> stems_held(const std::filesystem::path& folder,
                                 std::initializer_list<std::string_view> lower_extensions,
                                 const std::filesystem::path& except = {});

// The subtitle of id: an existing id.srt in any letter case, else dir/"{id}.srt".
std::filesystem::path subtitle_path(const std::filesystem::path& dir, std::string_view id);

}  // namespace rec
