/*
 * Takes a recording from the page's start request to its handover for finishing. The start checks
 * the source, settles the format and has the recorder write a WAV under an unused name. The stop
 * reads that format back from the state, answers a provisional record at once and leaves
 * conversion or saving to a finishing job. At exit the same recorder is stopped and finished on
 * the calling thread, and running jobs are waited for.
 */
#include "commands/recording_commands.hpp"

#include <chrono>
#include <ctime>
#include <system_error>

#include "app/settings.hpp"
#include "common/files.hpp"
#include "common/random_tag.hpp"
#include "common/text.hpp"
#include "commands/finishing.hpp"
#include "library/edit_files.hpp"
#include "recorder/texts.hpp"

namespace rec {

namespace fs = std::filesystem;

namespace {

// Seconds since the epoch; a clock set before it gives 0 rather than a negative time.
std::int64_t unix_now() {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    return secs < 0 ? 0 : secs;
}

// The MP3 bitrate of a record format, none for WAV.
std::optional<std::uint32_t> mp3_bitrate(const std::string& format) {
    if (format == "mp3_320") return 320;
    if (format == "mp3_256") return 256;
    if (format == "mp3_192") return 192;
    return std::nullopt;
}

}  // namespace

// The stamp is 14 digits, which fits the buffer with its terminator. It repeats within one second,
// so the random tag tells such names apart.
std::string new_recording_id() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    return std::string(stamp) + "-" + random_tag();
}

Answer<RecorderStatus> start_recording_job(const AppState& state, const std::string& device_id,
                                           const std::string& device_name, const std::string& device_kind,
                                           const std::optional<std::string>& record_format,
                                           std::chrono::steady_clock::time_point requested_at) {
    const std::string kind = ascii_lower(trim_unicode_ws(device_kind));
    if (kind != "input" && kind != "output" && kind != "app") return std::string(texts::record_kind_invalid);
    const std::string trimmed_id = trim_unicode_ws(device_id);
    if (trimmed_id.empty()) return std::string(kind == "app" ? texts::choose_app : texts::choose_device);
    if (kind == "app" && (trimmed_id.size() < 4 || trimmed_id.compare(0, 4, "app:") != 0))
        return std::string(texts::app_source_invalid);

    // Reached only once the source has passed the checks, so a refused source leaves the format as
    // it was. The state is set first and a failed save is ignored: the recording still goes ahead
    // in the chosen format.
    const std::string format = normalize_record_format(record_format.value_or("wav"));
    store_record_format(state, format);
    (void)update_settings(state, [&](AppSettings& s) { s.record_format = format; });

    // Never a stem another recording or subtitle holds, in any format.
    std::string id;
    do id = new_recording_id();
    while (stem_taken(state.recordings_dir, id));
    const fs::path path = state.recordings_dir / (id + ".wav");
    auto started = state.recorder->start(device_id, device_name, kind, id, path, requested_at);
    if (!started) {
        // A failed start may have left a partial file under this name; it must not show up as a
        // recording.
        remove_quietly(path);
        return started.error().message();
    }
    return state.recorder->status();
}

Answer<RecordingInfo> stop_recording(const AppHandle& app, const AppState& state) {
    auto stopped = state.recorder->stop();
    if (!stopped) return stopped.error().message();
    FinishedRecording finished = std::move(stopped.value());
    const std::int64_t now = unix_now();

    // The format is the one current at the stop, not one remembered from the start. With "mp3_256"
    // the job converts at 256; with WAV there is no bitrate and the file is only saved.
    const auto bitrate = mp3_bitrate(normalize_record_format(current_record_format(state)));

    // Filled from `finished` before that is moved into the job below; later steps take the id from
    // here.
    RecordingInfo info;
    info.id = finished.recording_id;
    const std::string file_name = finished.output_path.filename().string();
    info.file_name = is_valid_utf8(file_name) ? file_name : "recording.wav";
    info.file_path = display_path(finished.output_path);
    info.device_name = finished.device_name;
    info.device_kind = finished.device_kind;
    info.duration_secs = finished.duration_secs;
    {
        std::error_code ec;
        const auto size = fs::file_size(finished.output_path, ec);
        // A size that cannot be read is reported as 0 and does not fail the stop.
        info.file_size = ec ? 0 : static_cast<std::int64_t>(size);
        info.exists = fs::is_regular_file(finished.output_path, ec);
    }
    info.status = bitrate ? "converting" : "saving";
    info.created_at = info.updated_at = now;

    auto job = std::make_shared<FinishingJob>();
    job->app = app;
    job->recordings_dir = state.recordings_dir;
    job->finished = std::move(finished);
    job->id = info.id;
    job->convert = bitrate.has_value();
    // Without a conversion 192 is only a filler; `convert` carries the decision.
    job->bitrate = bitrate.value_or(192);
    job->recorder = state.recorder;
    JobLaunch launch;
    launch.kind = JobKind::finishing;
    launch.id = info.id;
    // The body shares ownership of the job data, so it outlives this call. The crash handler has
    // its own copies of the handle and the id and does not depend on that data.
    launch.body = [job] { return finish_recording(*job); };
    launch.on_crash = [app, id = info.id](const std::optional<std::string>& text) {
        report_finishing_crash(app, id, text);
    };
    // No thread to be had: the job runs here rather than leave the recording unfinished.
    (void)state.jobs->start(std::move(launch));
    return info;
}

// The wait comes last and happens even when the stop fails, so a finishing job from an earlier
// stop can complete before the program ends.
void on_app_exit(const AppState& state) {
    (void)state.recorder->reap();
    if (state.recorder->status().state != "idle") {
        if (auto stopped = state.recorder->stop()) (void)state.recorder->finish(std::move(stopped.value()));
    }
    state.jobs->wait_for_jobs();
}

}  // namespace rec
