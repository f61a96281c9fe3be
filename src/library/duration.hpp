#pragma once
// The duration of a library file: a WAV from its header, an MP3 from its first frame (or
// ffmpeg as the last resort), with MP3 results kept in a process-wide cache.
#include <cstdint>
#include <filesystem>

#include "ffmpeg/locate.hpp"

namespace rec {

// Seconds; never fails (0 when nothing can tell). size is the file size the caller read.
double measure_recording_duration(const std::filesystem::path& path, std::int64_t size,
                                  const FfmpegLocator& locate = default_ffmpeg_locator());
// The same with the last-write time (Unix seconds) the caller read too, so a listing that has
// already read the file's metadata does not read it again.
double measure_recording_duration(const std::filesystem::path& path, std::int64_t size, std::int64_t modified,
                                  const FfmpegLocator& locate = default_ffmpeg_locator());

}  // namespace rec
