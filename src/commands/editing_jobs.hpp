#pragma once
// The editing jobs, each the body of a thread of its own: segment analysis, trim, keep a
// segment, remove a segment, split. The job owner holds the recording's editing mark while the
// work runs and removes it before the job's one final event.
#include <filesystem>
#include <functional>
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

// An editing job as the job owner runs it: the work, which gives the final report (the success
// event, or the error event with the failure's text), and the error event that also reports a
// job whose work threw.
struct EditWork {
    const char* error_event;
    std::function<JobReport(const EditJob&)> run;
};

// "segment-analyze-done" (SegmentAnalysis) or "segment-analyze-error".
EditWork analyze_recording_segments_work();
// "edit-done" or "edit-error".
EditWork trim_recording_silence_work();
EditWork apply_recording_segment_work(double start_secs, double end_secs);
// "segment-remove-done" (SegmentAnalysis) or "edit-error".
EditWork remove_recording_segment_work(double start_secs, double end_secs, std::vector<AudioSegment> segments,
                                       double total_secs);
// "split-progress" per part, then "split-done" (the parts' records) or "split-error".
EditWork split_recording_segments_work(std::vector<SplitSegmentInput> segments);

// The final report of a job whose work threw: its error event with "编辑任务异常中断".
void report_edit_crash(const AppHandle& app, const char* error_event, const std::string& id);

}  // namespace rec
