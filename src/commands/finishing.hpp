#pragma once
// Finishing of a stopped recording: waits for the recording thread to complete the WAV file and
// converts it to MP3 when that was chosen; the job owner then removes the finishing mark, and the
// outcome reaches the page through exactly one event.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <optional>

#include "common/app_handle.hpp"
#include "common/error.hpp"
#include "app/background_jobs.hpp"
#include "ffmpeg/locate.hpp"
#include "recorder/recorder.hpp"

namespace rec {

// What the finishing thread owns while it runs.
struct FinishingJob {
    AppHandle app;
    std::filesystem::path recordings_dir;
    FinishedRecording finished;  // with the recording thread's handle
    std::string id;
    bool convert = false;
    std::uint32_t bitrate = 192;  // kbit/s; used only when convert
    std::shared_ptr<Recorder> recorder;
    FfmpegLocator locate_ffmpeg = default_ffmpeg_locator();
};

// The work of the finishing thread; gives the final report: "recording-saved" or
// "mp3-convert-done" with the record, else "recording-stop-error" or "mp3-convert-error".
JobReport finish_recording(FinishingJob& job);
// The final report of a finishing whose work threw: "recording-stop-error" with the exception's
// text, else "录音线程异常退出".
void report_finishing_crash(const AppHandle& app, const std::string& id, const std::optional<std::string>& text);

// Converts wav to mp3 at bitrate kbit/s (128, 192, 256 or 320; anything else is 320), trying
// libmp3lame first and then ffmpeg's "mp3" encoder. The error is the text for the page.
Answer<void> convert_wav_to_mp3(const std::filesystem::path& wav, const std::filesystem::path& mp3,
                                std::uint32_t bitrate,
                                const FfmpegLocator& locate = default_ffmpeg_locator());

}  // namespace rec
