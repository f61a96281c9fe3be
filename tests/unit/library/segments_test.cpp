/*
 * Tables for the arithmetic on silence ranges and cut ranges, in seconds; no audio is read.
 * Silences are turned into numbered sound segments or into a head and tail trim, while cut, split
 * and removal ranges are checked against the recording's length before use. After a removal, the
 * list of segments is shifted and renumbered to fit the shorter recording. Two limits recur: 0.4 s
 * as the shortest piece worth keeping, and 0.05 s as the slack within which a range counts as
 * touching an edge.
 */
#include "library/segments.hpp"

#include <gtest/gtest.h>

namespace rec {
namespace {

using Segs = std::vector<AudioSegment>;

TEST(SoundSegments, Table) {
    struct Case {
        const char* name;
        double total;
        // May overlap, nest or reach outside the recording. The end of silence only moves forward:
        // after 1-4, 2-3 and 3.5-5, sound resumes at 5, not at 3.
        std::vector<Silence> silences;
        // When no sound range forms at all, the whole recording is returned as one segment,
        // provided it lasts 0.4 s. A gap from 1 to 1.02 does form a range, so that fallback no
        // longer applies, and being too short it leaves an error instead.
        Segs segments;  // empty: "未检测到有效声音段（可能整段过静或过短）"
        // Position of the longest segment; on equal lengths the later one wins.
        std::uint64_t suggested;
    } cases[] = {
        {"worked example", 100, {{0, 2.5}, {40.1, 42.0}, {98.0, 100.0}}, {{0, 2.5, 40.1, 37.6}, {1, 42.0, 98.0, 56.0}}, 1},
        {"tone 0-2, silence 2-5, tone 5-8", 8, {{2, 5.00002}}, {{0, 0, 2, 2}, {1, 5.0, 8, 3.0}}, 1},
        {"no silence", 30, {}, {{0, 0, 30, 30}}, 0},
        {"silent throughout", 10, {{0, 10}}, {{0, 0, 10, 10}}, 0},
        {"silent throughout, too short", 0.39, {{0, 0.39}}, {}, 0},
        {"first silence at 0.4: a segment of exactly 0.4", 5, {{0.4, 1}}, {{0, 0, 0.4, 0.4}, {1, 1, 5, 4}}, 1},
        {"first silence at 0.39: numbering starts with the next", 5, {{0.39, 1}}, {{0, 1, 5, 4}}, 0},
        {"3.0 - 2.6 is a 0.4 s segment", 5, {{0, 2.6}, {3.0, 5}}, {{0, 2.6, 3.0, 0.4}}, 0},
        {"gaps of 0.01 or less form no range: silence throughout", 5, {{0, 1}, {1.01, 2}, {2.005, 5}}, {{0, 0, 5, 5}}, 0},
        {"a gap just over 0.01 forms one, too short to report", 5, {{0, 1}, {1.02, 5}}, {}, 0},
        {"overlapping and nested silences never go back", 10, {{1, 4}, {2, 3}, {3.5, 5}, {7, 8}},
         {{0, 0, 1, 1}, {1, 5, 7, 2}, {2, 8, 10, 2}}, 2},
        {"silences outside the recording are clamped", 6, {{-1, 0.5}, {5, 9}}, {{0, 0.5, 5, 4.5}}, 0},
        {"equal rounded lengths: the later one", 9, {{3, 4}, {7, 8}}, {{0, 0, 3, 3}, {1, 4, 7, 3}, {2, 8, 9, 1}}, 1},
        {"halves away from zero, length from the unrounded range", 3, {{0, 0.0625}, {1.0, 3}},
         {{0, 0.063, 1.0, 0.938}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto segments = sound_segments(c.silences, c.total);
        if (c.segments.empty()) {
            ASSERT_FALSE(segments);
            EXPECT_EQ(segments.error(), "未检测到有效声音段（可能整段过静或过短）");
            continue;
        }
        ASSERT_TRUE(segments) << segments.error();
        ASSERT_EQ(segments->size(), c.segments.size());
        for (std::size_t i = 0; i < c.segments.size(); ++i) {
            EXPECT_EQ((*segments)[i].index, c.segments[i].index);
            EXPECT_DOUBLE_EQ((*segments)[i].start_secs, c.segments[i].start_secs);
            EXPECT_DOUBLE_EQ((*segments)[i].end_secs, c.segments[i].end_secs);
            // Rounded separately from the two ends. A range of 0.0625-1.0 lasts 0.9375, which
            // gives 0.938, while subtracting the rounded start 0.063 would give 0.937.
            EXPECT_DOUBLE_EQ((*segments)[i].duration_secs, c.segments[i].duration_secs);
        }
        EXPECT_EQ(longest_segment_index(*segments), c.suggested);
    }
}

// Both limits are inclusive here: a recording of exactly 0.4 s is too short to trim, although a
// segment of exactly 0.4 s is long enough to be reported.
TEST(SoundSegments, ShortestTotals) {
    EXPECT_TRUE(too_short_to_analyse(2205.0 / 44100));  // exactly 0.05 s
    EXPECT_FALSE(too_short_to_analyse(2249.0 / 44100));  // 0.051 s
    EXPECT_TRUE(too_short_to_trim(17640.0 / 44100));     // exactly 0.4 s
    EXPECT_FALSE(too_short_to_trim(18081.0 / 44100));    // 0.41 s
}

// Compared as text, because comparing parsed objects could miss a change in key order. Seconds
// keep their decimal point even when whole (8.0), and indexes do not.
TEST(SegmentAnalysis, KeysInDeclaredOrder) {
    SegmentAnalysis a{"rec", "/r/rec.wav", 8.0, {{0, 0, 2, 2}, {1, 5, 8, 3}}, 1};
    EXPECT_EQ(a.serialize().dump(),
              R"({"recordingId":"rec","filePath":"/r/rec.wav","totalSecs":8.0,"segments":[{"index":0,"startSecs":0.0,)"
              R"("endSecs":2.0,"durationSecs":2.0},{"index":1,"startSecs":5.0,"endSecs":8.0,"durationSecs":3.0}],)"
              R"("suggestedIndex":1})");
}

// Half a second of silence is kept on each side. A leading silence ending at 3.2 puts the head at
// 2.7, a trailing one starting at 57 puts the tail at 57.5, and the silence at 20-21 plays no
// part.
TEST(PlanTrim, Table) {
    struct Case {
        const char* name;
        double total;
        std::vector<Silence> silences;
        double head, tail;
        // Set when the trim is too small to be worth doing. The computed head is still reported: a
        // silence of 0-0.55 gives head 0.05 together with unchanged.
        bool unchanged;
        // In a silent recording of 10 s the same half second would put the head at 9.5 and the
        // tail at 0.5, past each other, so there is nothing to keep.
        bool fails = false;
    } cases[] = {
        {"no silence", 30, {}, 0, 30, true},
        {"leading and trailing", 60, {{0, 3.2}, {20, 21}, {57, 60}}, 2.7, 57.5, false},
        {"a silence from 0.06 is not leading", 10, {{0.06, 2}}, 0, 10, true},
        {"a leading cut below 0.08 changes nothing", 10, {{0, 0.55}}, 0.05, 10, true},
        {"a leading silence at 0.05 counts", 10, {{0.05, 2}}, 1.5, 10, false},
        {"trailing ending exactly 0.05 before the end counts", 10, {{8, 9.95}}, 0, 8.5, false},
        {"trailing ending earlier does not", 10, {{8, 9.9}}, 0, 10, true},
        {"head kept at 0 when the silence is short", 10, {{0, 0.3}, {9, 10}}, 0, 9.5, false},
        {"fixture tr.wav", 8, {{0, 1.50002}, {6, 8}}, 1.00002, 6.5, false},
        {"silent throughout", 10, {{0, 10}}, 0, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = plan_trim(c.silences, c.total);
        if (c.fails) {
            ASSERT_FALSE(plan);
            EXPECT_EQ(plan.error(), "有效声音过短，无法去首尾");
            continue;
        }
        ASSERT_TRUE(plan) << plan.error();
        // The ends are not rounded to milliseconds: 1.50002 gives 1.00002. The tolerance only
        // absorbs binary error from the subtraction.
        EXPECT_NEAR(plan->head, c.head, 1e-12);
        EXPECT_NEAR(plan->tail, c.tail, 1e-12);
        EXPECT_EQ(plan->unchanged, c.unchanged);
    }
}

// The range is clamped to the recording first and measured afterwards, so 10-12 in a file of 6.5 s
// shrinks to nothing and is refused. The row 2.6-3.0 needs a small tolerance in the length check,
// since 3.0 - 2.6 comes out just under 0.4 in binary.
TEST(ClampCutRange, Table) {
    struct Case {
        double start, end, total;
        std::optional<std::pair<double, double>> range;
    } cases[] = {
        {-5, 10, 60, std::pair{0.0, 10.0}}, {50, 70, 60, std::pair{50.0, 60.0}}, {12, 11, 60, std::nullopt},
        {0, 0.39, 60, std::nullopt},        {0, 0.4, 60, std::pair{0.0, 0.4}},   {2.6, 3.0, 60, std::pair{2.6, 3.0}},
        {10, 12, 6.5, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.end));
        const auto r = clamp_cut_range(c.start, c.end, c.total);
        ASSERT_EQ(r.has_value(), c.range.has_value());
        if (r) {
            EXPECT_DOUBLE_EQ(r->start, c.range->first);
            EXPECT_DOUBLE_EQ(r->end, c.range->second);
        }
    }
}

// A split's ranges are all checked before any work: 10,000 ranges of a 1 s file never start.
TEST(PlanSplit, RefusesBadRangesBeforeAnyPart) {
    using R = std::vector<SplitSegmentInput>;
    struct Case {
        const char* name;
        // Each range is compared with the one before it. Starting before the previous start is an
        // order error (3-5, then 0-2); starting after it but before the previous end is an overlap
        // (0-3, then 2.5-5).
        R ranges;
        double total;
        // Names the offending range, counted from 1.
        std::string error;  // empty: accepted
    } cases[] = {
        {"in order, touching", {{0, 2}, {2, 5}, {6, 8}}, 8, ""},
        {"the analysis's rounded end", {{0, 2}, {3, 8.0}}, 7.9996, ""},
        {"a start before the file", {{-0.5, 2}, {3, 5}}, 8, "拆分第 1 段失败: 片段超出录音范围"},
        {"an end past the file", {{0, 2}, {3, 9}}, 8, "拆分第 2 段失败: 片段超出录音范围"},
        {"a range past the end", {{0, 2}, {10, 12}}, 8, "拆分第 2 段失败: 片段超出录音范围"},
        {"out of order", {{3, 5}, {0, 2}}, 8, "拆分第 2 段失败: 片段须按时间先后排列"},
        {"overlapping", {{0, 3}, {2.5, 5}}, 8, "拆分第 2 段失败: 片段与上一段重叠"},
        {"too short", {{0, 2}, {3, 3.39}}, 8, "拆分第 2 段失败: 选中片段过短"},
        {"0.4 s from decimal arithmetic", {{0, 2}, {2.6, 3.0}}, 8, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = plan_split(c.ranges, c.total);
        if (c.error.empty()) {
            ASSERT_TRUE(plan) << plan.error();
            ASSERT_EQ(plan->size(), c.ranges.size());
            // An end of 8.0 is accepted for a file of 7.9996 s because it was rounded up, but the
            // plan must bring it back within the file.
            EXPECT_LE(plan->back().end, c.total);
        } else {
            ASSERT_FALSE(plan);
            EXPECT_EQ(plan.error(), c.error);
        }
    }
    // Range 1 is 0-0.5 and range 2 starts at 0.0001, so the second already overlaps. Later ranges
    // also run past 1 s, yet the first fault found is the one reported.
    R many;
    for (int i = 0; i < 10000; ++i) many.push_back({i * 0.0001, i * 0.0001 + 0.5});
    EXPECT_EQ(plan_split(many, 1.0).error(), "拆分第 2 段失败: 片段与上一段重叠");
}

// A side with at most 0.05 s left counts as having nothing left, which makes the removal a head or
// a tail; otherwise it is a middle one. Removing 0-29.7 of 30 s would leave 0.3 s, under the 0.4 s
// that must remain, and is refused.
TEST(PlanRemoval, Table) {
    struct Case {
        double d, s0, e0;
        std::optional<RemovalKind> kind;
        const char* error = "";
    } cases[] = {
        {30, 0, 10, RemovalKind::head},
        {30, 0.05, 10, RemovalKind::head},  // exactly 0.05: nothing stays before
        {30, -3, 10, RemovalKind::head},
        {30, 0.06, 10, RemovalKind::middle},
        {30, 20, 29.95, RemovalKind::tail},
        {30, 20, 40, RemovalKind::tail},
        {30, 11.5, 20.5, RemovalKind::middle},
        {30, 5, 5.04, std::nullopt, "无效的删除区间"},
        {30, 40, 50, std::nullopt, "无效的删除区间"},
        {30, 0, 29.7, std::nullopt, "删除后剩余过短，请直接删除整条录音"},
        {3.0, 0, 2.6, RemovalKind::head},  // 0.4 s stays: enough
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.s0) + " " + std::to_string(c.e0));
        const auto plan = plan_removal(c.d, c.s0, c.e0);
        if (!c.kind) {
            ASSERT_FALSE(plan);
            EXPECT_EQ(plan.error(), c.error);
            continue;
        }
        ASSERT_TRUE(plan) << plan.error();
        EXPECT_EQ(plan->kind, *c.kind);
        // The ends are clamped but not snapped to the edge: a head removal from 0.05 keeps its
        // start at 0.05, while one from -3 starts at 0.
        EXPECT_DOUBLE_EQ(plan->start, std::clamp(c.s0, 0.0, c.d));
        EXPECT_DOUBLE_EQ(plan->end, std::clamp(c.e0, 0.0, c.d));
    }
}

// A segment's midpoint decides its fate. Before the range it stays as it is, inside it goes, and
// after it moves back by the range's length. Removing 11.5-20.5 (9 s) drops 12-20 and moves 22-30
// to 13-21.
TEST(SegmentsAfterRemoval, Table) {
    struct Case {
        const char* name;
        Segs sent;
        double s0, e0, total;
        Segs left;  // empty: "删除后没有剩余段落"
        // Refers to the new numbering, not to the indexes sent in.
        std::uint64_t suggested;
        // The recording's length less the removed range. Segments are not clamped to it: with 9.5
        // s removed from 20 s, a segment sent as 20-25 ends at 15.5 while the total is 10.5.
        double new_total;
    } cases[] = {
        {"middle of three", {{0, 0, 10, 10}, {1, 12, 20, 8}, {2, 22, 30, 8}}, 11.5, 20.5, 30,
         {{0, 0, 10, 10}, {1, 13, 21, 8}}, 0, 21},
        {"fixture m3.wav", {{0, 0, 2, 2}, {1, 3, 5, 2}, {2, 6, 8, 2}}, 3, 5, 8, {{0, 0, 2, 2}, {1, 4, 6, 2}}, 1, 6},
        {"an end past the recording shifts by the range as sent", {{0, 0, 5, 5}, {1, 6, 9, 3}, {2, 20, 25, 5}}, 5.5, 15,
         20, {{0, 0, 5, 5}, {1, 10.5, 15.5, 5}}, 1, 10.5},
        {"midpoint before the range: unchanged although its end lies inside", {{0, 0, 10, 10}, {1, 12, 20, 8}}, 6, 12,
         20, {{0, 0, 10, 10}, {1, 6, 14, 8}}, 0, 14},
        {"short ones go and the numbering closes", {{0, 0, 0.3, 0.3}, {1, 1, 3, 2}, {2, 4, 6, 2}, {3, 7, 9, 2}}, 4, 6, 9,
         {{0, 1, 3, 2}, {1, 5, 7, 2}}, 1, 7},
        {"kept in the order received", {{0, 10, 12, 2}, {1, 0, 5, 5}, {2, 6, 8, 2}}, 6, 8, 12,
         {{0, 8, 10, 2}, {1, 0, 5, 5}}, 1, 10},
        {"everything covered", {{0, 0, 2, 2}, {1, 3, 5, 2}}, 0, 5, 5, {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto after = segments_after_removal(c.sent, c.s0, c.e0, c.total);
        if (c.left.empty()) {
            ASSERT_FALSE(after);
            EXPECT_EQ(after.error(), "删除后没有剩余段落");
            continue;
        }
        ASSERT_TRUE(after) << after.error();
        EXPECT_EQ(after->segments, c.left);
        EXPECT_EQ(after->suggested_index, c.suggested);
        EXPECT_DOUBLE_EQ(after->total_secs, c.new_total);
    }
}

}  // namespace
}  // namespace rec
