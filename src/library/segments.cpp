/*
 * Computes edit ranges and segment lists from plain numbers in seconds. An analysis turns silences
 * into sound segments and suggests the longest; trim, split and removal each have a planner that
 * clamps its input to the recording and refuses results that are too short. After a removal the
 * segment list is recalculated from the old one, without a new analysis. Silences must come sorted
 * by start, and total must not be negative, since std::clamp needs ordered bounds.
 */
#include "library/segments.hpp"

#include <algorithm>
#include <cmath>

#include "common/text.hpp"
#include "common/thresholds.hpp"
#include "library/texts.hpp"

namespace rec {

namespace t = editing_texts;

namespace {

constexpr double kShortestAnalysedTotal = 0.05;
constexpr double kSmallestGap = 0.01;
constexpr double kShortestSegment = 0.4;
constexpr double kShortestTrimmedTotal = 0.4;
constexpr double kSilenceEdge = 0.05;  // how close to an end a silence must lie to count as leading/trailing
constexpr double kSilenceKept = 0.5;
constexpr double kSmallestTrimCut = 0.08;
// Shared lower limit for a trim's result, a kept or split range, and what a removal leaves over.
constexpr double kShortestCut = 0.4;
constexpr double kShortestRemoval = 0.05;
constexpr double kRemovalEdge = 0.05;
constexpr double kListTolerance = 0.001;

double clamp_to(double x, double total) { return std::clamp(x, 0.0, total); }

}  // namespace

ojson AudioSegment::serialize() const {
    ojson j;
    j["index"] = index;
    j["startSecs"] = start_secs;
    j["endSecs"] = end_secs;
    j["durationSecs"] = duration_secs;
    return j;
}

ojson SegmentAnalysis::serialize() const {
    ojson list = ojson::array();
    for (const auto& s : segments) list.push_back(s.serialize());
    ojson j;
    j["recordingId"] = recording_id;
    j["filePath"] = file_path;
    j["totalSecs"] = total_secs;
    j["segments"] = std::move(list);
    j["suggestedIndex"] = suggested_index;
    return j;
}

double round_millis(double secs) { return std::round(secs * 1000.0) / 1000.0; }

bool too_short_to_analyse(double total) { return at_most(total, kShortestAnalysedTotal); }
bool too_short_to_trim(double total) { return at_most(total, kShortestTrimmedTotal); }

Answer<std::vector<AudioSegment>> sound_segments(const std::vector<Silence>& silences, double total) {
    struct Range {
        double start, end;
    };
    std::vector<Range> ranges;
    // The cursor is the end of the silence seen so far. With total 10 and silences 0-1 and 4-5,
    // nothing precedes the first, 1-4 is added at the second, and 5-10 after the loop.
    double cursor = 0;
    for (const auto& s : silences) {
        const double start = clamp_to(s.start, total);
        if (more_than(start - cursor, kSmallestGap)) ranges.push_back({cursor, start});
        // The maximum keeps the cursor from moving back when a silence lies inside an earlier one:
        // after 2-6, a silence 3-4 leaves it at 6.
        cursor = std::max(cursor, clamp_to(s.end, total));
    }
    if (more_than(total - cursor, kSmallestGap)) ranges.push_back({cursor, total});
    if (ranges.empty()) ranges.push_back({0, total});  // silence throughout: one range

    std::vector<AudioSegment> segments;
    for (const auto& r : ranges) {
        if (!at_least(r.end - r.start, kShortestSegment)) continue;
        // The duration is rounded on its own and can differ from end minus start by a millisecond:
        // 0.0004 to 1.0006 gives 0, 1.001 and 1.0. The index counts accepted segments, so skipped
        // ranges leave no gap.
        segments.push_back({segments.size(), round_millis(r.start), round_millis(r.end), round_millis(r.end - r.start)});
    }
    if (segments.empty()) return failure(std::string(t::kNoSoundSegment));
    return segments;
}

std::uint64_t longest_segment_index(const std::vector<AudioSegment>& segments) {
    std::uint64_t best = 0;
    for (std::size_t i = 0; i < segments.size(); ++i)
        if (segments[i].duration_secs >= segments[best].duration_secs) best = i;
    return best;
}

Answer<TrimPlan> plan_trim(const std::vector<Silence>& silences, double total) {
    TrimPlan plan{0, total, false};
    if (!silences.empty()) {
        const Silence& first = silences.front();
        const Silence& last = silences.back();  // the largest start: the list is sorted by start
        // With total 10 and silences 0-2 and 8-10, head is 1.5 and tail 8.5. One silence over the
        // whole recording is both first and last: head 9.5 and tail 0.5 cross, and the length test
        // below refuses them.
        if (at_most(first.start, kSilenceEdge)) plan.head = std::max(first.end - kSilenceKept, 0.0);
        if (at_least(last.end, total - kSilenceEdge)) plan.tail = std::min(last.start + kSilenceKept, total);
    }
    if (less_than(plan.tail - plan.head, kShortestCut)) return failure(std::string(t::kSoundTooShortToTrim));
    plan.unchanged = less_than(plan.head, kSmallestTrimCut) && more_than(plan.tail, total - kSmallestTrimCut);
    return plan;
}

std::optional<CutRange> clamp_cut_range(double start, double end, double total) {
    // A range wholly past the end collapses: 12-15 in a recording of 10 becomes 10-10 and is
    // refused.
    const CutRange r{clamp_to(start, total), clamp_to(end, total)};
    if (less_than(r.end - r.start, kShortestCut)) return std::nullopt;
    return r;
}

Answer<std::vector<CutRange>> plan_split(const std::vector<SplitSegmentInput>& ranges, double total) {
    // The analysis rounds its times to milliseconds: its last end may lie half of one past the total.
    constexpr double kRounding = 0.001;
    std::vector<CutRange> parts;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const auto refuse = [&](const char* reason) {
            return failure(fill(t::kSplitPartFailed, {std::to_string(i + 1), reason}));
        };
        const double s = ranges[i].start_secs, e = ranges[i].end_secs;
        // The finite test is needed because NaN would pass both comparisons.
        if (!std::isfinite(s) || !std::isfinite(e) || s < -kRounding || e > total + kRounding)
            return refuse(t::kRangeOutsideRecording);
        // Each refusal returns, so a non-empty parts means ranges[i - 1] exists and was accepted.
        // After 3-6, a start of 2 is out of order, while a start of 5 is an overlap.
        if (!parts.empty() && s < ranges[i - 1].start_secs) return refuse(t::kRangesOutOfOrder);
        if (!parts.empty() && less_than(s, parts.back().end)) return refuse(t::kRangesOverlap);
        const auto range = clamp_cut_range(s, e, total);
        if (!range) return refuse(t::kRangeTooShort);
        parts.push_back(*range);
    }
    return parts;
}

Answer<RemovalPlan> plan_removal(double d, double s0, double e0) {
    const double g = clamp_to(s0, d), h = clamp_to(e0, d);
    if (less_than(h - g, kShortestRemoval)) return failure(std::string(t::kInvalidRemoval));
    if (less_than(d - (h - g), kShortestCut)) return failure(std::string(t::kTooLittleLeft));
    const bool before = more_than(g, kRemovalEdge);
    const bool after = less_than(h, d - kRemovalEdge);
    // With d = 10, 0.03-4 is a head removal, 6-9.98 a tail and 3-5 a middle one. A range touching
    // both ends never gets this far, as too little would be left.
    const RemovalKind kind = before && after ? RemovalKind::middle : before ? RemovalKind::tail : RemovalKind::head;
    return RemovalPlan{kind, g, h};
}

Answer<SegmentsAfterRemoval> segments_after_removal(const std::vector<AudioSegment>& segments, double s0,
                                                    double e0, double total) {
    const double removed = std::max(e0 - s0, 0.0);
    SegmentsAfterRemoval out;
    for (AudioSegment s : segments) {
        const double mid = (s.start_secs + s.end_secs) * 0.5;
        // The midpoint decides whether a segment goes. Removing 4-8 from 0-3, 4-8 and 9-12 drops
        // the second (middle 6) and moves the third to 5-8.
        if (at_least(mid, s0 - kListTolerance) && at_most(mid, e0 + kListTolerance)) continue;
        if (at_least(s.start_secs, e0 - kListTolerance)) {
            s.start_secs = std::max(s.start_secs - removed, 0.0);
            s.end_secs = std::max(s.end_secs - removed, 0.0);
        }
        s.duration_secs = s.end_secs - s.start_secs;
        if (!at_least(s.duration_secs, kShortestSegment)) continue;
        // Index equals position again, so the suggested index below fits both.
        s.index = out.segments.size();
        out.segments.push_back(s);
    }
    if (out.segments.empty()) return failure(std::string(t::kNothingLeft));
    out.suggested_index = longest_segment_index(out.segments);
    out.total_secs = std::max(total - removed, 0.0);
    return out;
}

}  // namespace rec
