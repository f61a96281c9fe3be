#pragma once
// The editing jobs, each the body of a thread of its own: segment analysis, trim, keep a
// segment, remove a segment, split. The launcher has set the recording's editing mark; the job
// releases it on every path, then reports through exactly one final event.
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "common/app_handle.hpp"
#include "common/files.hpp"
#include "ffmpeg/locate.hpp"
#include "library/segments.hpp"

namespace rec {

struct EditJob {
    AppHandle app;
    AppState state;  // a copy: the same cells
    std::string id;
    std::filesystem::path path;  // the recording's file
    FfmpegLocator locate = default_ffmpeg_locator();
    FileOps* ops = &real_file_ops();  // the safe replacement's file operations
};

// "segment-analyze-done" (SegmentAnalysis) or "segment-analyze-error".
void analyze_recording_segments_thread(EditJob job);
// "edit-done" or "edit-error".
void trim_recording_silence_thread(EditJob job);
void apply_recording_segment_thread(EditJob job, double start_secs, double end_secs);
// "segment-remove-done" (SegmentAnalysis) or "edit-error".
void remove_recording_segment_thread(EditJob job, double start_secs, double end_secs,
                                     std::vector<AudioSegment> segments, double total_secs);
// "split-progress" per part, then "split-done" (the parts' records) or "split-error".
void split_recording_segments_thread(EditJob job, std::vector<SplitSegmentInput> segments);

}  // namespace rec
