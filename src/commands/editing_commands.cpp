/*
 * Starts the page's editing jobs and answers before their work is done. Each command picks an
 * EditWork and passes it to launch, which wraps it in a JobLaunch and gives that to state.jobs.
 * The check and the body share one EditJob: the check fills in the path, the body works on it. A
 * refusal at launch is the command's answer, while later failures reach the page as events.
 */
#include "commands/editing_commands.hpp"

#include <memory>

#include "commands/editing_jobs.hpp"
#include "commands/recorder_activity.hpp"
#include "common/files.hpp"
#include "library/texts.hpp"

namespace rec {

namespace fs = std::filesystem;
namespace t = editing_texts;

namespace {

// Whether program exit waits for the job. The jobs that change files ask for it; the analysis,
// which only reads the recording, does not.
enum class Kept { until_exit, no };

// The common launch: the owner refuses or marks, the lookup resolves the job's target, and the
// work starts on a thread of its own.
Answer<Unit> launch(const AppHandle& app, const std::string& id, const AppState& state, Kept kept, EditWork work,
                    bool require_regular_file = false) {
    // The state is cloned because the job goes on after the caller's reference may be gone. The
    // path stays empty until the check sets it.
    auto job = std::make_shared<EditJob>(EditJob{app, state.clone(), id, {}});
    JobLaunch l;
    l.kind = JobKind::editing;
    l.id = id;
    // state and id are captured by reference, so this check may run only while launch is still on
    // the stack; the body and the crash handler hold copies instead.
    l.check = [&state, &id, job, require_regular_file]() -> Result<void, std::string> {
        auto resolved = resolve_recording_for_job(state, id);
        if (!resolved) return std::move(resolved).error();
        job->path = std::move(resolved->second);
        // Set for a split alone. The other jobs look for the file in their own first step and
        // report its absence by their error event.
        if (require_regular_file && !is_regular(job->path)) return std::string(library_texts::kRecordingFileMissing);
        return {};
    };
    l.body = [job, run = work.run] { return run(*job); };
    l.on_crash = [app, id, event = work.error_event](const std::optional<std::string>&) {
        report_edit_crash(app, event, id);
    };
    l.not_started = t::kJobNotStarted;
    l.awaited_at_exit = kept == Kept::until_exit;
    if (auto started = state.jobs->start(std::move(l)); !started) return failure(started.error());
    return Unit{};
}

}  // namespace

Answer<Unit> analyze_recording_segments(const AppHandle& app, const std::string& id, const AppState& state) {
    return launch(app, id, state, Kept::no, analyze_recording_segments_work());
}

Answer<Unit> trim_recording_silence(const AppHandle& app, const std::string& id, const AppState& state) {
    return launch(app, id, state, Kept::until_exit, trim_recording_silence_work());
}

Answer<Unit> apply_recording_segment(const AppHandle& app, const std::string& id, double start_secs, double end_secs,
                                     const AppState& state) {
    return launch(app, id, state, Kept::until_exit, apply_recording_segment_work(start_secs, end_secs));
}

Answer<Unit> remove_recording_segment(const AppHandle& app, const std::string& id, double start_secs, double end_secs,
                                      const std::vector<AudioSegment>& segments, double total_secs,
                                      const AppState& state) {
    // With a single segment, removing it would leave nothing. Refused before launch, so no job is
    // started.
    if (segments.size() < 2) return failure(std::string(t::kOneSegmentCannotRemove));
    return launch(app, id, state, Kept::until_exit,
                  remove_recording_segment_work(start_secs, end_secs, segments, total_secs));
}

Answer<Unit> split_recording_segments(const AppHandle& app, const std::string& id,
                                      const std::vector<SplitSegmentInput>& segments, const AppState& state) {
    if (segments.size() < 2) return failure(std::string(t::kOneSegmentCannotSplit));
    return launch(app, id, state, Kept::until_exit, split_recording_segments_work(segments), true);
}

}  // namespace rec
