#pragma once
// The page's five editing commands: each refuses what it sees at once, marks the recording as
// being edited, starts its job on a thread of its own and answers null.
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "common/app_handle.hpp"
#include "common/error.hpp"
#include "library/segments.hpp"

namespace rec {

Answer<Unit> analyze_recording_segments(const AppHandle& app, const std::string& id, const AppState& state);
Answer<Unit> trim_recording_silence(const AppHandle& app, const std::string& id, const AppState& state);
Answer<Unit> apply_recording_segment(const AppHandle& app, const std::string& id, double start_secs, double end_secs,
                                     const AppState& state);
Answer<Unit> remove_recording_segment(const AppHandle& app, const std::string& id, double start_secs, double end_secs,
                                      const std::vector<AudioSegment>& segments, double total_secs,
                                      const AppState& state);
Answer<Unit> split_recording_segments(const AppHandle& app, const std::string& id,
                                      const std::vector<SplitSegmentInput>& segments, const AppState& state);

}  // namespace rec
