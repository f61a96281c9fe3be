/*
 * Decides whether a background job may work on a recording, and hands back its record and file
 * path if so. The live recorder is asked first, then the library's record, then the disk; the
 * first refusal is the answer.
 */
#include "app/recorder_activity.hpp"

#include <system_error>

#include "app/texts.hpp"
#include "library/texts.hpp"

namespace rec {

namespace fs = std::filesystem;

ActiveRecording recorder_activity(const AppState& state) {
    const RecorderStatus status = state.recorder->status();
    return ActiveRecording{status.recording_id, status.state};
}

Answer<std::pair<RecordingInfo, fs::path>> resolve_recording_for_job(const AppState& state, const std::string& id) {
    const RecorderStatus status = state.recorder->status();
    if (status.state != "idle" && status.recording_id == id) return std::string(texts::job_recording);

    auto found = find_recording(state.recordings_dir, id, recorder_activity(state));
    if (!found) return found.error();
    if (!found.value()) return std::string(library_texts::kFileMissing);
    RecordingInfo record = std::move(*found.value());
    if (record.status == "recording" || record.status == "paused") return std::string(texts::job_unfinished);

    // Copied before the record is moved into the pair below. A failed file check lands in ec and
    // counts as a missing file instead of throwing.
    fs::path path = record.file_path;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::string(library_texts::kFileMissing);
    return std::pair{std::move(record), std::move(path)};
}

}  // namespace rec
