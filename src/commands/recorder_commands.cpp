/*
 * Carries the page's monitor, pause, resume and status requests to the shared recorder. Starting
 * the monitor, pausing and resuming reduce a failure to its message text; on success they answer a
 * status read after the action, so it shows the new state.
 */
#include "commands/recorder_commands.hpp"

#include "common/text.hpp"
#include "recorder/texts.hpp"

namespace rec {

Answer<std::pair<std::string, std::string>> check_level_monitor_source(const std::string& device_id,
                                                                       const std::string& device_kind) {
    // The kind is judged before the id: " App " with a blank id becomes "app" and is then refused
    // for its missing source.
    const std::string kind = ascii_lower(trim_unicode_ws(device_kind));
    if (kind != "app" && kind != "input" && kind != "output") return std::string(texts::monitor_kind_invalid);
    std::string id = trim_unicode_ws(device_id);
    if (id.empty()) return std::string(texts::monitor_source_missing);
    return std::pair{std::move(id), kind};
}

Answer<RecorderStatus> start_level_monitor_job(const std::string& device_id, const std::string& device_kind,
                                               std::shared_ptr<Recorder> recorder) {
    auto started = recorder->start_monitor(device_id, device_kind);
    if (!started) return started.error().message();
    return recorder->status();
}

RecorderStatus stop_level_monitor_job(std::shared_ptr<Recorder> recorder) {
    {
        // The inner scope releases the operation lock before the status is read.
        std::lock_guard<std::mutex> op(recorder->op_lock());
        recorder->stop_monitor();
    }
    return recorder->status();
}

Answer<RecorderStatus> pause_recording(Recorder& recorder) {
    auto paused = recorder.pause();
    if (!paused) return paused.error().message();
    return recorder.status();
}

Answer<RecorderStatus> resume_recording(Recorder& recorder) {
    auto resumed = recorder.resume();
    if (!resumed) return resumed.error().message();
    return recorder.status();
}

// Reaps before reading, so the answer already includes whatever the reaping changed.
RecorderStatus get_recorder_status(Recorder& recorder) {
    (void)recorder.reap();
    return recorder.status();
}

}  // namespace rec
