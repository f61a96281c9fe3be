#pragma once
// Finding the ffmpeg executable: the folders beside the program and the working folder,
// then the PATH. Nothing is cached: every job searches anew, once.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace rec {

// dir/"ffmpeg.exe" when that is an executable regular file, else dir/"ffmpeg" when that is one,
// else none: a file there that cannot run never hides a working ffmpeg further on.
std::optional<std::filesystem::path> ffmpeg_in_dir(const std::filesystem::path& dir);

// The candidate folders in search order, from the executable's folder and the working folder
// (either may be unknown).
std::vector<std::filesystem::path> ffmpeg_search_folders(
    const std::optional<std::filesystem::path>& exe_dir,
    const std::optional<std::filesystem::path>& cwd);

// The candidates of this process: /proc/self/exe's folder and the current folder.
std::vector<std::filesystem::path> default_ffmpeg_search_folders();

// The first hit of ffmpeg_in_dir over folders, then over the entries of path_list (a PATH
// value, ':'-separated; empty entries skipped); else the "未找到 ffmpeg…" error.
Result<std::filesystem::path> locate_ffmpeg(const std::vector<std::filesystem::path>& folders,
                                            std::string_view path_list);

// locate_ffmpeg over default_ffmpeg_search_folders() and this process's PATH.
Result<std::filesystem::path> locate_ffmpeg();

// How a job finds ffmpeg; tests hand in one that answers a fake.
using FfmpegLocator = std::function<Result<std::filesystem::path>()>;
FfmpegLocator default_ffmpeg_locator();

}  // namespace rec
