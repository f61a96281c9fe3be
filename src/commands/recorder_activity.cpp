/*
 * Answers what the recorder is busy with and keeps jobs away from a recording still in progress.
 * Each public function takes a single status snapshot and hands it to small private helpers, so
 * the id and the state they compare belong to the same moment.
 */
#include "commands/recorder_activity.hpp"

#include "app/texts.hpp"
#include "common/files.hpp"
#include "library/texts.hpp"

namespace rec {

namespace fs = std::filesystem;

namespace {

ActiveRecording activity_of(const RecorderStatus& status) { return ActiveRecording{status.recording_id, status.state}; }

bool records(const RecorderStatus& status, const std::string& id) {
    return status.state != "idle" && status.recording_id == id;
}

}  // namespace

ActiveRecording recorder_activity(const AppState& state) { return activity_of(state.recorder->status()); }

bool is_being_recorded(const AppState& state, const std::string& id) { return records(state.recorder->status(), id); }

Answer<std::pair<RecordingInfo, fs::path>> resolve_recording_for_job(const AppState& state, const std::string& id) {
    const RecorderStatus status = state.recorder->status();
    if (records(status, id)) return std::string(texts::job_recording);

    // The snapshot that passed the check above also goes into the lookup, so both steps judge by
    // the same recorder state.
    auto found = find_recording(state.recordings_dir, id, activity_of(status));
    if (!found) return found.error();
    if (!found.value()) return std::string(library_texts::kFileMissing);
    RecordingInfo record = std::move(*found.value());
    if (record.status == "recording" || record.status == "paused") return std::string(texts::job_unfinished);

    // Taken out before the record is moved into the pair below.
    fs::path path = record.file_path;
    if (!is_regular(path)) return std::string(library_texts::kFileMissing);
    return std::pair{std::move(record), std::move(path)};
}

}  // namespace rec
