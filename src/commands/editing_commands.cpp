#include "commands/editing_commands.hpp"

#include <functional>
#include <system_error>

#include "commands/editing_jobs.hpp"
#include "commands/recorder_activity.hpp"
#include "common/files.hpp"
#include "common/thread.hpp"
#include "library/texts.hpp"

namespace rec {

namespace fs = std::filesystem;
namespace t = editing_texts;

namespace {

enum class Keep { handle, detached };

// The common launch: mark, resolve, start the job. The job owns the mark once it runs.
Answer<Unit> launch(const AppHandle& app, const std::string& id, const AppState& state, Keep keep,
                    std::function<void(EditJob)> body, bool require_regular_file = false) {
    if (auto begun = begin_edit_job(state, id); !begun) return failure(begun.error());
    auto resolved = resolve_recording_for_job(state, id);
    if (!resolved) {
        end_edit_job(state, id);
        return failure(resolved.error());
    }
    fs::path path = std::move(resolved->second);
    if (require_regular_file && !is_regular(path)) {
        end_edit_job(state, id);
        return failure(std::string(library_texts::kRecordingFileMissing));
    }
    EditJob job{app, state.clone(), id, std::move(path)};
    BackgroundThread thread;
    try {
        thread = BackgroundThread::spawn([body = std::move(body), job = std::move(job)]() mutable { body(std::move(job)); });
    } catch (const std::system_error&) {
        end_edit_job(state, id);
        return failure(std::string(t::kJobNotStarted));
    }
    if (keep == Keep::handle)
        store_background_thread(state, std::move(thread));
    else
        thread.detach();
    return Unit{};
}

}  // namespace

Answer<Unit> analyze_recording_segments(const AppHandle& app, const std::string& id, const AppState& state) {
    return launch(app, id, state, Keep::detached, analyze_recording_segments_thread);
}

Answer<Unit> trim_recording_silence(const AppHandle& app, const std::string& id, const AppState& state) {
    return launch(app, id, state, Keep::handle, trim_recording_silence_thread);
}

Answer<Unit> apply_recording_segment(const AppHandle& app, const std::string& id, double start_secs, double end_secs,
                                     const AppState& state) {
    return launch(app, id, state, Keep::handle,
                  [=](EditJob job) { apply_recording_segment_thread(std::move(job), start_secs, end_secs); });
}

Answer<Unit> remove_recording_segment(const AppHandle& app, const std::string& id, double start_secs, double end_secs,
                                      const std::vector<AudioSegment>& segments, double total_secs,
                                      const AppState& state) {
    if (segments.size() < 2) return failure(std::string(t::kOneSegmentCannotRemove));
    return launch(app, id, state, Keep::handle, [=](EditJob job) {
        remove_recording_segment_thread(std::move(job), start_secs, end_secs, segments, total_secs);
    });
}

Answer<Unit> split_recording_segments(const AppHandle& app, const std::string& id,
                                      const std::vector<SplitSegmentInput>& segments, const AppState& state) {
    if (segments.size() < 2) return failure(std::string(t::kOneSegmentCannotSplit));
    return launch(
        app, id, state, Keep::handle, [=](EditJob job) { split_recording_segments_thread(std::move(job), segments); },
        true);
}

}  // namespace rec
