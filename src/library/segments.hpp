#pragma once
// Sound segments of a recording and the plans of the lossless edits: which range a trim, a keep,
// a removal or a split cuts, decided from the silences and the durations alone (no files).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "ffmpeg/silence_report.hpp"

namespace rec {

struct AudioSegment {
    std::uint64_t index = 0;
    double start_secs = 0;
    double end_secs = 0;
    double duration_secs = 0;

    // index, startSecs, endSecs, durationSecs in this order.
    ojson serialize() const;
    bool operator==(const AudioSegment&) const = default;
};

struct SplitSegmentInput {
    double start_secs = 0;
    double end_secs = 0;
    bool operator==(const SplitSegmentInput&) const = default;
};

struct SegmentAnalysis {
    std::string recording_id;
    std::string file_path;
    double total_secs = 0;
    std::vector<AudioSegment> segments;
    std::uint64_t suggested_index = 0;

    // recordingId, filePath, totalSecs, segments, suggestedIndex in this order.
    ojson serialize() const;
};

// Times to whole milliseconds, halves away from zero.
double round_millis(double secs);

// The stretches of sound between the silences of a recording of total seconds (total > 0),
// those of at least 0.4 s, numbered from 0 and rounded to milliseconds. Error:
// "未检测到有效声音段（可能整段过静或过短）" when none is left.
Answer<std::vector<AudioSegment>> sound_segments(const std::vector<Silence>& silences, double total);

// The position of the longest segment by durationSecs; the later one of equals. 0 when empty.
std::uint64_t longest_segment_index(const std::vector<AudioSegment>& segments);

// What a trim cuts: from head to tail; unchanged when both cuts would be too small to matter.
struct TrimPlan {
    double head = 0;
    double tail = 0;
    bool unchanged = false;
};
// Half a second of silence stays next to the sound. Error: "有效声音过短，无法去首尾".
Answer<TrimPlan> plan_trim(const std::vector<Silence>& silences, double total);

// A recording of at most this many seconds is not trimmed.
bool too_short_to_trim(double total);
// A recording of at most this many seconds is not analysed.
bool too_short_to_analyse(double total);

// start and end clamped to [0, total]; none when less than 0.4 s remains (keep and split).
struct CutRange {
    double start = 0;
    double end = 0;
};
std::optional<CutRange> clamp_cut_range(double start, double end, double total);

// The parts of a split of a recording of total seconds, checked all before the first is cut:
// each range inside the recording (to the millisecond the analysis rounds to), starting where
// the one before it ended or later, and at least 0.4 s long. Error:
// "拆分第 {n} 段失败: {reason}" for the first range that breaks a rule.
Answer<std::vector<CutRange>> plan_split(const std::vector<SplitSegmentInput>& ranges, double total);

// How a removal of [s0, e0] from a recording of d seconds cuts.
enum class RemovalKind { head, tail, middle };
struct RemovalPlan {
    RemovalKind kind = RemovalKind::middle;
    double start = 0;  // the clamped range
    double end = 0;
};
// Errors: "无效的删除区间", "删除后剩余过短，请直接删除整条录音".
Answer<RemovalPlan> plan_removal(double d, double s0, double e0);

// The page's segment list after removing [s0, e0], derived from what the page sent: segments in
// the range are dropped, later ones move earlier, short ones go; renumbered, not re-rounded.
// Error: "删除后没有剩余段落".
struct SegmentsAfterRemoval {
    std::vector<AudioSegment> segments;
    std::uint64_t suggested_index = 0;
    double total_secs = 0;
};
Answer<SegmentsAfterRemoval> segments_after_removal(const std::vector<AudioSegment>& segments, double s0,
                                                    double e0, double total);

}  // namespace rec
