#pragma once
// Finishing of a stopped recording: waits for the recording thread to complete the WAV file,
// converts it to MP3 when that was chosen, releases the finishing mark and reports the outcome
// through exactly one event.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>

#include "common/app_handle.hpp"
#include "common/error.hpp"
#include "common/guarded.hpp"
#include "ffmpeg/locate.hpp"
#include "recorder/recorder.hpp"

namespace rec {

using IdSet = std::unordered_set<std::string>;

// What the finishing thread owns while it runs.
struct FinishingJob {
    AppHandle app;
    std::filesystem::path recordings_dir;
    FinishedRecording finished;  // with the recording thread's handle
    std::string id;
    bool convert = false;
    std::uint32_t bitrate = 192;  // kbit/s; used only when convert
    std::shared_ptr<Recorder> recorder;
    SharedCell<IdSet> finishing_ids;
    FfmpegLocator locate_ffmpeg = default_ffmpeg_locator();
};

// Body of the finishing thread. Never throws: a failure inside it still releases the mark and
// ends with "recording-stop-error".
void finalise_recording_thread(FinishingJob job);

// Converts wav to mp3 at bitrate kbit/s (128, 192, 256 or 320; anything else is 320), trying
// libmp3lame first and then ffmpeg's "mp3" encoder. The error is the text for the page.
Answer<void> convert_wav_to_mp3(const std::filesystem::path& wav, const std::filesystem::path& mp3,
                                std::uint32_t bitrate,
                                const FfmpegLocator& locate = default_ffmpeg_locator());

}  // namespace rec
