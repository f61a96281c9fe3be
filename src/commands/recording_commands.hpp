#pragma once
// The start and stop of a recording, and the exit handling that completes a running one.
#include <chrono>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "common/app_handle.hpp"
#include "common/error.hpp"
#include "library/recording_info.hpp"
#include "recorder/recorder.hpp"

namespace rec {

// Validates the source, makes the record format current and saved, names the file and
// starts the recorder. Runs on the blocking pool with a copy of the state; `requested_at` is
// when the command came in, where the take's sound begins.
Answer<RecorderStatus> start_recording_job(
    const AppState& state, const std::string& device_id, const std::string& device_name,
    const std::string& device_kind, const std::optional<std::string>& record_format,
    std::chrono::steady_clock::time_point requested_at = std::chrono::steady_clock::now());

// Stops the recording, marks it as finishing, starts the finishing thread and answers at once.
Answer<RecordingInfo> stop_recording(const AppHandle& app, const AppState& state);

// Completes a running recording as WAV and waits for the kept background thread. Safe to run
// more than once.
void on_app_exit(const AppState& state);

// The name of a new recording: local time "%Y%m%d%H%M%S", "-", a random tag.
std::string new_recording_id();

}  // namespace rec
