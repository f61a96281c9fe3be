#pragma once
// The duration of a library file: a WAV from its header, an MP3 from its first frame (or
// ffmpeg as the last resort). Results are kept in a process-wide cache while the file keeps its
// size and last-write second; a WAV only once its header describes the whole file.
#include <cstdint>
#include <filesystem>

#include "ffmpeg/locate.hpp"

namespace rec {

// Seconds; never fails (0 when nothing can tell). size is the file size the caller read.
double measure_recording_duration(const std::filesystem::path& path, std::int64_t size,
                                  const FfmpegLocator& locate = default_ffmpeg_locator());
// The same with the last-write time (Unix seconds) the caller read too, so a listing that has
// already read the file's metadata does not read it again. A file being recorded is measured
// afresh and never enters the cache.
double measure_recording_duration(const std::filesystem::path& path, std::int64_t size, std::int64_t modified,
                                  bool being_recorded, const FfmpegLocator& locate = default_ffmpeg_locator());

}  // namespace rec
