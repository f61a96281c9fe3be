#include "commands/editing_jobs.hpp"

#include <cmath>
#include <functional>
#include <optional>

#include "commands/job_events.hpp"
#include "commands/library_commands.hpp"
#include "common/files.hpp"
#include "common/random_tag.hpp"
#include "common/text.hpp"
#include "common/thread.hpp"
#include "ffmpeg/ffmpeg_ops.hpp"
#include "library/replace.hpp"
#include "ffmpeg/texts.hpp"
#include "library/edit_files.hpp"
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

// Runs the work, releases the mark, then emits one event: success, failure, or (an exception
// inside the work) the failure event with the crash text.
template <class Work>
void run_edit_job(const EditJob& job, const char* error_event, Work&& work) {
    std::optional<Outcome> outcome;
    try {
        outcome.emplace(work());
    } catch (...) {
        outcome.emplace(failure(std::string(kJobCrashed)));
    }
    end_edit_job(job.state, job.id);
    if (outcome->ok())
        outcome->value()();
    else
        emit_error(job.app, error_event, job.id, outcome->error());
}

std::string text_of(const Error& e) { return e.message(); }
std::string text_of(const std::string& e) { return e; }

#define TRY_ASSIGN(var, expr)                              \
    auto var##_result = (expr);                            \
    if (!var##_result) return failure(text_of(var##_result.error())); \
    auto var = std::move(var##_result).value()

#define TRY(expr)                                          \
    do {                                                   \
        auto try_result = (expr);                          \
        if (!try_result) return failure(text_of(try_result.error())); \
    } while (0)

// The total duration; a report that gives no usable number reads as unreadable.
Answer<double> probe_total(const EditJob& job) {
    auto d = probe_duration(job.path, job.locate);
    if (!d) return failure(d.error().message());
    if (!std::isfinite(*d) || *d < 0) return failure(std::string(ffmpeg_texts::kDurationUnreadable));
    return *d;
}

Answer<void> require_file(const EditJob& job) {
    if (!is_regular(job.path)) return failure(std::string(t::kAudioFileMissing));
    return {};
}

AudioCheck audio_check(const EditJob& job) {
    return [locate = job.locate](const fs::path& p) { return cut_result_holds_audio(p, locate); };
}

// The cut into temp and the replacement of the recording by it; temp never stays behind.
Answer<void> cut_and_replace(const EditJob& job, const fs::path& ffmpeg, double start, double end,
                             const fs::path& temp) {
    auto replaced = [&]() -> Result<void> {
        if (auto cut = cut_range(ffmpeg, job.path, start, end, temp); !cut) return cut;
        return replace_with_temp(temp, job.path, *job.ops, audio_check(job));
    }();
    if (!replaced) {
        remove_quietly(temp);
        return failure(replaced.error().message());
    }
    return {};
}

// "edit-done" with the recording's new record.
Outcome edit_done(const EditJob& job, const char* message) {
    TRY_ASSIGN(item, load_recording_item(job.id, job.state));
    return std::function<void()>([app = job.app, id = job.id, item = std::move(item), message] {
        json payload;
        payload["id"] = id;
        payload["item"] = item.to_value();
        payload["message"] = message;
        emit_event(app, "edit-done", payload);
    });
}

Outcome analyze(const EditJob& job) {
    TRY(require_file(job));
    TRY_ASSIGN(ffmpeg, job.locate());
    TRY_ASSIGN(total, probe_total(job));
    if (too_short_to_analyse(total)) return failure(std::string(t::kTooShortToAnalyse));
    TRY_ASSIGN(report, run_silencedetect(ffmpeg, job.path));
    TRY_ASSIGN(segments, sound_segments(parse_silences(report, total), total));
    SegmentAnalysis analysis{job.id, display_path(job.path), round_millis(total), std::move(segments), 0};
    analysis.suggested_index = longest_segment_index(analysis.segments);
    return std::function<void()>([app = job.app, analysis = std::move(analysis)] {
        emit_event(app, "segment-analyze-done", analysis.serialize());
    });
}

Outcome trim(const EditJob& job) {
    TRY(require_file(job));
    TRY_ASSIGN(ffmpeg, job.locate());
    TRY_ASSIGN(total, probe_total(job));
    if (too_short_to_trim(total)) return failure(std::string(t::kTooShortToTrim));
    TRY_ASSIGN(report, run_silencedetect(ffmpeg, job.path));
    TRY_ASSIGN(plan, plan_trim(parse_silences(report, total), total));
    if (!plan.unchanged) {
        const auto temp = edit_temp_path(job.path, "trim");
        if (!temp) return failure(std::string(t::kInvalidFilePath));
        remove_quietly(*temp);
        TRY(cut_and_replace(job, ffmpeg, plan.head, plan.tail, *temp));
    }
    return edit_done(job, t::kTrimmed);
}

Outcome keep(const EditJob& job, double start, double end) {
    TRY(require_file(job));
    TRY_ASSIGN(total, probe_total(job));
    const auto range = clamp_cut_range(start, end, total);
    if (!range) return failure(std::string(t::kRangeTooShort));
    const auto temp = edit_temp_path(job.path, "seg");
    if (!temp) return failure(std::string(t::kInvalidFilePath));
    remove_quietly(*temp);
    TRY_ASSIGN(ffmpeg, job.locate());
    TRY(cut_and_replace(job, ffmpeg, range->start, range->end, *temp));
    return edit_done(job, t::kKept);
}

// The cut of a removal into files.result and its replacement of the recording.
Result<void> cut_out(const EditJob& job, const fs::path& ffmpeg, const RemovalPlan& plan, const RemovalFiles& files) {
    switch (plan.kind) {
        case RemovalKind::tail:
            if (auto cut = cut_range(ffmpeg, job.path, 0, plan.start, files.result); !cut) return cut;
            break;
        case RemovalKind::head:
            if (auto cut = cut_from(ffmpeg, job.path, plan.end, files.result); !cut) return cut;
            break;
        case RemovalKind::middle:
            if (auto cut = cut_range(ffmpeg, job.path, 0, plan.start, files.before); !cut) return cut;
            if (auto cut = cut_from(ffmpeg, job.path, plan.end, files.after); !cut) return cut;
            if (auto list = write_concat_list(files.list, files.before, files.after); !list) return list;
            if (auto join = concat_join(ffmpeg, files.list, files.result); !join) return join;
            break;
    }
    return replace_with_temp(files.result, job.path, *job.ops, audio_check(job));
}

Outcome remove_segment(const EditJob& job, double s0, double e0, const std::vector<AudioSegment>& segments,
                       double total) {
    TRY(require_file(job));
    TRY_ASSIGN(d, probe_total(job));
    TRY_ASSIGN(plan, plan_removal(d, s0, e0));
    TRY_ASSIGN(ffmpeg, job.locate());
    const auto files = removal_files(job.path);
    if (!files) return failure(std::string(t::kInvalidFilePath));
    const auto clean = [&] {
        for (const auto* p : {&files->result, &files->before, &files->after, &files->list}) remove_quietly(*p);
    };
    clean();
    auto cut = [&] {
        try {
            return cut_out(job, ffmpeg, plan, *files);
        } catch (...) {
            clean();
            throw;
        }
    }();
    clean();
    if (!cut) return failure(cut.error().message());

    TRY_ASSIGN(after, segments_after_removal(segments, s0, e0, total));
    SegmentAnalysis analysis{job.id, display_path(job.path), after.total_secs, std::move(after.segments),
                             after.suggested_index};
    return std::function<void()>([app = job.app, analysis = std::move(analysis)] {
        emit_event(app, "segment-remove-done", analysis.serialize());
    });
}

// One part of a split: its file under its final name, or the failure's text.
Answer<void> make_part(const EditJob& job, const SplitSegmentInput& range, const fs::path& part) {
    TRY(require_file(job));
    TRY_ASSIGN(d, probe_total(job));
    const auto r = clamp_cut_range(range.start_secs, range.end_secs, d);
    if (!r) return failure(std::string(t::kRangeTooShort));
    std::error_code ec;
    fs::create_directories(part.parent_path(), ec);
    TRY_ASSIGN(ffmpeg, job.locate());
    TRY(cut_range(ffmpeg, job.path, r->start, r->end, part));
    std::error_code size_ec;
    const auto size = fs::file_size(part, size_ec);
    const std::uintmax_t minimum = part.extension() == ".mp3" ? 64 : 44;
    if (size_ec || size < minimum || !cut_result_holds_audio(part, job.locate)) {
        remove_quietly(part);
        return failure(std::string(t::kPartTooShort));
    }
    return {};
}

Outcome split(const EditJob& job, const std::vector<SplitSegmentInput>& ranges) {
    const SplitNaming naming = split_naming(job.path, job.state.recordings_dir);
    std::vector<fs::path> parts;
    std::vector<std::string> part_ids;
    const auto roll_back = [&] {
        for (const auto& p : parts) remove_quietly(p);
    };
    try {
        for (std::size_t i = 0; i < ranges.size(); ++i) {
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
            progress["total"] = ranges.size();
            emit_event(job.app, "split-progress", progress);

            if (auto made = make_part(job, ranges[i], part); !made) {
                roll_back();
                return failure(fill(t::kSplitPartFailed, {std::to_string(n), made.error()}));
            }
            parts.push_back(part);
            part_ids.push_back(part_id);
        }
    } catch (...) {
        roll_back();
        throw;
    }
    remove_quietly(job.path);
    std::vector<RecordingInfo> records;
    for (const auto& part_id : part_ids) {
        auto found = find_recording(naming.folder, part_id);
        if (found && *found) records.push_back(std::move(**found));
    }
    return std::function<void()>([app = job.app, records = std::move(records)] {
        emit_event(app, "split-done", serialize_list(records));
    });
}

}  // namespace

void analyze_recording_segments_thread(EditJob job) {
    run_edit_job(job, "segment-analyze-error", [&] { return analyze(job); });
}

void trim_recording_silence_thread(EditJob job) {
    run_edit_job(job, "edit-error", [&] { return trim(job); });
}

void apply_recording_segment_thread(EditJob job, double start_secs, double end_secs) {
    run_edit_job(job, "edit-error", [&] { return keep(job, start_secs, end_secs); });
}

void remove_recording_segment_thread(EditJob job, double start_secs, double end_secs,
                                     std::vector<AudioSegment> segments, double total_secs) {
    run_edit_job(job, "edit-error", [&] { return remove_segment(job, start_secs, end_secs, segments, total_secs); });
}

void split_recording_segments_thread(EditJob job, std::vector<SplitSegmentInput> segments) {
    run_edit_job(job, "split-error", [&] { return split(job, segments); });
}

}  // namespace rec
