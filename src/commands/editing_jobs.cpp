/*
 * Does the ffmpeg work behind the editing commands and prepares the event that reports it. Each
 * builder at the end pairs an error event with a function that runs one job through report_of. A
 * job opens the recording with start, plans its cuts against the measured duration, writes new
 * files beside the recording or in the split's folder, and only then replaces or removes the
 * original. Events with the result are returned as functions and not emitted on the spot, whereas
 * split progress goes out during the work.
 */
#include "commands/editing_jobs.hpp"

#include <cmath>
#include <functional>
#include <optional>

#include "commands/job_events.hpp"
#include "commands/library_commands.hpp"
#include "commands/page_contract.hpp"
#include "common/files.hpp"
#include "common/random_tag.hpp"
#include "common/text.hpp"
#include "common/thread.hpp"
#include "ffmpeg/ffmpeg_ops.hpp"
#include "ffmpeg/media_cuts.hpp"
#include "library/replace.hpp"
#include "ffmpeg/texts.hpp"
#include "library/edit_files.hpp"
#include "library/folder_repair.hpp"
#include "library/records.hpp"
#include "library/texts.hpp"

namespace rec {

namespace fs = std::filesystem;
namespace t = editing_texts;

namespace {

// What a job's work ends with: the success event to emit once the mark is released, or the
// failure's text.
using Outcome = Answer<std::function<void()>>;

constexpr const char* kJobCrashed = "编辑任务异常中断";

// The job's final report: the success event, or the error event with the failure's text.
template <class Work>
JobReport report_of(const EditJob& job, const char* error_event, Work&& work) {
    // The work runs here, and only its report is deferred. Exceptions are not caught: they pass to
    // whoever runs the job, which reports them through report_edit_crash.
    Outcome outcome = work();
    if (outcome.ok()) return std::move(outcome).value();
    // Copies what it needs, since the job may be gone when the report runs. error_event is copied
    // as a pointer, so its text must outlive the report.
    return [app = job.app, error_event, id = job.id, error = outcome.error()] { emit_error(app, error_event, id, error); };
}

// The two overloads let the macros below take results whose error is an Error or a plain string.
std::string text_of(const Error& e) { return e.message(); }
std::string text_of(const std::string& e) { return e; }

// Expands to several statements, so it cannot be the unbraced body of an if. It also declares
// var_result, which must be a free name in that scope, and returns from the enclosing function on
// failure.
#define TRY_ASSIGN(var, expr)                              \
    auto var##_result = (expr);                            \
    if (!var##_result) return failure(text_of(var##_result.error())); \
    auto var = std::move(var##_result).value()

// The do-while makes this one statement; its return still leaves the enclosing function.
#define TRY(expr)                                          \
    do {                                                   \
        auto try_result = (expr);                          \
        if (!try_result) return failure(text_of(try_result.error())); \
    } while (0)

// Repeated inside the job because the file may vanish between the lookup at launch and the work.
Answer<void> require_file(const EditJob& job) {
    if (!is_regular(job.path)) return failure(std::string(t::kAudioFileMissing));
    return {};
}

// What every job starts from: the recording's file, ffmpeg located once, and the recording read
// once (its duration and where its cuts may fall).
struct Start {
    fs::path ffmpeg;
    CutSource source;
};
Answer<Start> start(const EditJob& job) {
    // The order matters: the file test spares locating ffmpeg for nothing, and opening the source
    // needs the located ffmpeg.
    TRY(require_file(job));
    TRY_ASSIGN(ffmpeg, job.locate());
    TRY_ASSIGN(source, CutSource::open(job.path, ffmpeg));
    return Start{std::move(ffmpeg), std::move(source)};
}

WholeCheck whole_check(const Start& s, std::uint64_t planned) {
    // Holds s by reference, so the Start must outlive the returned check.
    return [&s, planned](const fs::path& p) { return s.source.whole(p, planned, s.ffmpeg); };
}

// The cut of piece into temp and the replacement of the recording by it; temp never stays behind.
Answer<void> cut_and_replace(const EditJob& job, const Start& s, const Piece& piece, const fs::path& temp) {
    // The lambda gives the cut and the replacement one exit, so a failure of either removes temp
    // below. When the cut fails the replacement is not tried and the recording is untouched.
    auto replaced = [&]() -> Result<void> {
        if (auto cut = cut_piece(s.ffmpeg, s.source, piece, temp); !cut) return cut;
        return replace_with_temp(temp, job.path, whole_check(s, piece.length()), *job.ops);
    }();
    if (!replaced) {
        remove_quietly(temp);
        return failure(replaced.error().message());
    }
    return {};
}

// "edit-done" with the recording's new record.
Outcome edit_done(const EditJob& job, const char* message) {
    // Loaded after the replacement, so the event carries the record of the file as it is now.
    TRY_ASSIGN(item, load_recording_item(job.id, job.state));
    return std::function<void()>([app = job.app, id = job.id, item = std::move(item), message] {
        json payload;
        payload["id"] = id;
        payload["item"] = item.to_value();
        payload["message"] = message;
        emit_event(app, contract::event::edit_done, payload);
    });
}

Outcome analyze(const EditJob& job) {
    TRY_ASSIGN(s, start(job));
    const double total = s.source.duration();
    // Tested before silence detection, which needs a whole run of ffmpeg.
    if (too_short_to_analyse(total)) return failure(std::string(t::kTooShortToAnalyse));
    TRY_ASSIGN(report, run_silencedetect(s.ffmpeg, job.path));
    TRY_ASSIGN(segments, sound_segments(parse_silences(report, total), total));
    // The index is a placeholder: segments is moved into the analysis here, so the longest one has
    // to be looked up in analysis.segments afterwards. Only the reported total is rounded; the
    // segments were computed from the unrounded one.
    SegmentAnalysis analysis{job.id, display_path(job.path), round_millis(total), std::move(segments), 0};
    analysis.suggested_index = longest_segment_index(analysis.segments);
    return std::function<void()>([app = job.app, analysis = std::move(analysis)] {
        emit_event(app, contract::event::segment_analyze_done, analysis.serialize());
    });
}

Outcome trim(const EditJob& job) {
    TRY_ASSIGN(s, start(job));
    const double total = s.source.duration();
    if (too_short_to_trim(total)) return failure(std::string(t::kTooShortToTrim));
    TRY_ASSIGN(report, run_silencedetect(s.ffmpeg, job.path));
    TRY_ASSIGN(plan, plan_trim(parse_silences(report, total), total));
    // With nothing to trim the file is not rewritten, yet the job still ends in the same success
    // event.
    if (!plan.unchanged) {
        const auto temp = edit_temp_path(job.path, "trim");
        if (!temp) return failure(std::string(t::kInvalidFilePath));
        // Clears a leftover of an interrupted run under the same name before ffmpeg writes there.
        remove_quietly(*temp);
        TRY(cut_and_replace(job, s, s.source.keep(plan.head, plan.tail), *temp));
    }
    return edit_done(job, t::kTrimmed);
}

Outcome keep(const EditJob& job, double start_secs, double end_secs) {
    TRY_ASSIGN(s, start(job));
    // The page's times are fitted to the duration measured now, not to the one the page last saw;
    // no range back means too little would be left.
    const auto range = clamp_cut_range(start_secs, end_secs, s.source.duration());
    if (!range) return failure(std::string(t::kRangeTooShort));
    const auto temp = edit_temp_path(job.path, "seg");
    if (!temp) return failure(std::string(t::kInvalidFilePath));
    remove_quietly(*temp);
    TRY(cut_and_replace(job, s, s.source.keep(range->start, range->end), *temp));
    return edit_done(job, t::kKept);
}

// The cut of a removal into files.result and its replacement of the recording.
Result<void> cut_out(const EditJob& job, const Start& s, const RemovalPlan& plan, const RemovalFiles& files) {
    // Summed from the pieces really cut, not from the requested times, because cuts may fall only
    // at certain places. The final check compares the result with this length.
    std::uint64_t planned = 0;
    switch (plan.kind) {
        // Removing 40 to 60 from a 60 second recording keeps what lies before 40, so one cut is
        // enough.
        case RemovalKind::tail: {
            const Piece before = s.source.before(plan.start);
            if (auto cut = cut_piece(s.ffmpeg, s.source, before, files.result); !cut) return cut;
            planned = before.length();
            break;
        }
        // Removing 0 to 20 keeps what lies after 20, again one cut.
        case RemovalKind::head: {
            const Piece after = s.source.after(plan.end);
            if (auto cut = cut_piece(s.ffmpeg, s.source, after, files.result); !cut) return cut;
            planned = after.length();
            break;
        }
        // Removing 20 to 30 out of 60 seconds keeps 0 to 20 and 30 to 60. Both pieces must exist
        // before the list that names them is joined into files.result.
        case RemovalKind::middle: {
            const Piece before = s.source.before(plan.start), after = s.source.after(plan.end);
            if (auto cut = cut_piece(s.ffmpeg, s.source, before, files.before); !cut) return cut;
            if (auto cut = cut_piece(s.ffmpeg, s.source, after, files.after); !cut) return cut;
            if (auto list = write_concat_list(files.list, files.before, files.after); !list) return list;
            if (auto join = concat_join(s.ffmpeg, files.list, files.result); !join) return join;
            planned = before.length() + after.length();
            break;
        }
    }
    // The first step that touches the recording; an early return above leaves it as it was.
    return replace_with_temp(files.result, job.path, whole_check(s, planned), *job.ops);
}

Outcome remove_segment(const EditJob& job, double s0, double e0, const std::vector<AudioSegment>& segments,
                       double total) {
    TRY_ASSIGN(s, start(job));
    // Planned against the measured duration, while the page's total is used further down just to
    // recompute the segment list.
    TRY_ASSIGN(plan, plan_removal(s.source.duration(), s0, e0));
    const auto files = removal_files(job.path);
    if (!files) return failure(std::string(t::kInvalidFilePath));
    const auto clean = [&] {
        for (const auto* p : {&files->result, &files->before, &files->after, &files->list}) remove_quietly(*p);
    };
    // Drops leftovers of an interrupted run, so that no old piece can end up in the join.
    clean();
    auto cut = [&] {
        try {
            return cut_out(job, s, plan, *files);
        } catch (...) {
            // Clears the working files before the exception goes on to the crash report.
            clean();
            throw;
        }
    }();
    // Runs before the result is looked at, so success and failure both clear the working files.
    clean();
    if (!cut) return failure(cut.error().message());

    TRY_ASSIGN(after, segments_after_removal(segments, s0, e0, total));
    SegmentAnalysis analysis{job.id, display_path(job.path), after.total_secs, std::move(after.segments),
                             after.suggested_index};
    return std::function<void()>([app = job.app, analysis = std::move(analysis)] {
        emit_event(app, contract::event::segment_remove_done, analysis.serialize());
    });
}

// One part of a split: its file under its final name, whole and on the disk, or the failure's text.
Answer<void> make_part(const EditJob& job, const Start& s, const Piece& piece, const fs::path& part) {
    // Tested again for each part, as the recording may disappear during a long split.
    TRY(require_file(job));
    std::error_code ec;
    fs::create_directories(part.parent_path(), ec);
    TRY(cut_piece(s.ffmpeg, s.source, piece, part));
    std::error_code size_ec;
    const auto size = fs::file_size(part, size_ec);
    const std::uintmax_t minimum = part.extension() == ".mp3" ? 64 : 44;
    // Cheapest test first: a non-mp3 part of 43 bytes is rejected on size alone, one of 44 goes on
    // to the whole check and then to the sync. A true value from sync_file counts as failure, and
    // all these cases give the same text.
    if (size_ec || size < minimum || !s.source.whole(part, piece.length(), s.ffmpeg) || sync_file(part)) {
        // The caller lists a part for roll-back only after this function succeeds, so a rejected
        // part has to be removed here.
        remove_quietly(part);
        return failure(std::string(t::kPartTooShort));
    }
    return {};
}

Outcome split(const EditJob& job, const std::vector<SplitSegmentInput>& ranges) {
    // Everything that can be refused is refused before the first part is cut.
    auto started = start(job);
    // No part exists yet, but the message needs a number, so failures before the loop are reported
    // as part 1.
    if (!started) return failure(fill(t::kSplitPartFailed, {"1", started.error()}));
    const Start& s = *started;
    TRY_ASSIGN(plan, plan_split(ranges, s.source.duration()));

    const SplitNaming naming = split_naming(job.path, job.state.recordings_dir);
    std::vector<fs::path> parts;
    std::vector<std::string> part_ids;
    // Tells a start after a kill whether the split reached its end (see folder_repair.hpp).
    auto journal = SplitJournal::begin(naming.folder / job.path.filename());
    if (!journal) return failure(fill(t::kSplitPartFailed, {"1", journal.error().message()}));
    // Sees the parts finished at the time of the call. The journal goes last, so a kill during the
    // roll-back still leaves it beside the remaining parts.
    const auto roll_back = [&] {
        for (const auto& p : parts) remove_quietly(p);
        journal->remove();
    };
    try {
        for (std::size_t i = 0; i < plan.size(); ++i) {
            // Parts are numbered from 1 for the page and in the file names: a plan of three
            // reports 1, 2 and 3 of 3.
            const std::size_t n = i + 1;
            // A new tag while the name is taken: a split never replaces or removes a file.
            std::string part_id;
            do {
                part_id = split_part_id(naming.stem, n, random_tag().substr(0, 6));
            } while (stem_taken(naming.folder, part_id));
            const fs::path part = naming.folder / (part_id + "." + naming.ext);

            json progress;
            progress["current"] = n;
            progress["id"] = job.id;
            progress["total"] = plan.size();
            // Sent before the cut, so current names the part being made, not the number finished.
            emit_event(job.app, contract::event::split_progress, progress);

            // Noted before the file is created; the other way round, a kill in between would leave
            // a part the journal does not know.
            if (auto noted = journal->add_part(part); !noted) {
                roll_back();
                return failure(fill(t::kSplitPartFailed, {std::to_string(n), noted.error().message()}));
            }
            if (auto made = make_part(job, s, s.source.keep(plan[i].start, plan[i].end), part); !made) {
                roll_back();
                return failure(fill(t::kSplitPartFailed, {std::to_string(n), made.error()}));
            }
            parts.push_back(part);
            part_ids.push_back(part_id);
        }
    } catch (...) {
        // The crash report only tells the page, so the files must be undone here before the
        // exception goes on.
        roll_back();
        throw;
    }
    // The recording goes only once every part's folder entry is on the disk; the journal goes
    // after it (kept, it tells the next start to keep the recording alone).
    if (!sync_folder(naming.folder)) {
        // Skipped when syncing the folder reports an error: the recording and the journal then
        // both stay.
        remove_quietly(job.path);
        // Brings the removal to the disk before the journal goes. Otherwise a power loss could
        // bring the recording back beside its parts with no journal to explain it.
        sync_folder(naming.folder);
        journal->remove();
    }
    std::vector<RecordingInfo> records;
    for (const auto& part_id : part_ids) {
        auto found = find_recording(naming.folder, part_id);
        // Two tests, for a failed lookup and for a record not found. Such a part is left out, so
        // the event may list fewer records than the plan has parts.
        if (found && *found) records.push_back(std::move(**found));
    }
    return std::function<void()>([app = job.app, records = std::move(records)] {
        emit_event(app, contract::event::split_done, serialize_list(records));
    });
}

}  // namespace

void report_edit_crash(const AppHandle& app, const char* error_event, const std::string& id) {
    // The page gets this fixed text; the exception's own text is not passed on.
    emit_error(app, error_event, id, kJobCrashed);
}

EditWork analyze_recording_segments_work() {
    // The event is named twice: the first is used for a crash, the second for an ordinary failure.
    // Keep them equal in each builder, or the page hears of the two under different names.
    return {contract::event::segment_analyze_error, [](const EditJob& job) {
                return report_of(job, contract::event::segment_analyze_error, [&] { return analyze(job); });
            }};
}

EditWork trim_recording_silence_work() {
    return {contract::event::edit_error, [](const EditJob& job) {
                return report_of(job, contract::event::edit_error, [&] { return trim(job); });
            }};
}

EditWork apply_recording_segment_work(double start_secs, double end_secs) {
    // Captured by value, since the work runs after this builder has returned.
    return {contract::event::edit_error, [=](const EditJob& job) {
                return report_of(job, contract::event::edit_error, [&] { return keep(job, start_secs, end_secs); });
            }};
}

EditWork remove_recording_segment_work(double start_secs, double end_secs, std::vector<AudioSegment> segments,
                                       double total_secs) {
    return {contract::event::edit_error, [=](const EditJob& job) {
                return report_of(job, contract::event::edit_error,
                                 [&] { return remove_segment(job, start_secs, end_secs, segments, total_secs); });
            }};
}

EditWork split_recording_segments_work(std::vector<SplitSegmentInput> segments) {
    return {contract::event::split_error, [=](const EditJob& job) {
                return report_of(job, contract::event::split_error, [&] { return split(job, segments); });
            }};
}

}  // namespace rec
