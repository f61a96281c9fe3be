#pragma once
// The one recorder of the program: starts and stops the recording thread and the level-monitor
// thread, keeps the running recording and monitor, the level meter and the last capture error,
// and answers every question about itself with a RecorderStatus.
//
// Lock order: op_lock, then the session lock, then last_error and the levels (innermost).
// The monitor lock is never held together with the session lock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/thread.hpp"
#include "recorder/capture_threads.hpp"
#include "recorder/level_meter.hpp"

namespace rec {

// The outcome of a capture thread body: nothing, or an error with its display text.
using CaptureResult = Result<void, Error>;
using CaptureThread = JoinHandle<CaptureResult>;

// A snapshot of the recorder; its JSON keys come in exactly this order.
struct RecorderStatus {
    std::string state = "idle";  // "idle", "recording" or "paused"
    std::optional<std::string> device_id;
    std::optional<std::string> device_name;
    std::optional<std::string> device_kind;
    std::optional<std::string> recording_id;
    std::optional<std::string> file_path;
    double elapsed_secs = 0;
    std::string message;
    float peak_l = 0, peak_r = 0, hold_l = 0, hold_r = 0;
    bool monitoring = false;

    ojson to_json() const;
};
inline void to_json(ojson& j, const RecorderStatus& s) { j = s.to_json(); }

// An ended recording, as the recorder hands it out.
struct FinishedRecording {
    std::string recording_id;
    std::filesystem::path output_path;
    std::string device_name;
    std::string device_kind;
    double duration_secs = 0;
    std::uint64_t file_size = 0;
    // Present only in the result of Recorder::stop; Recorder::finish consumes it.
    std::optional<CaptureThread> thread;
};

// The thread bodies and the start-up wait. The program uses the capture threads on the sound
// server and real sleeps; tests put fakes with latches in their place.
struct CaptureBodies {
    std::function<CaptureResult(RecordingRequest)> recording;
    std::function<CaptureResult(MonitorRequest)> monitor;
    // Called right after a thread was started, with the fixed wait (180 ms or 120 ms) and a
    // test of whether the thread has ended. The program sleeps the fixed time; tests wait on
    // their fake thread instead.
    std::function<void(std::chrono::milliseconds, const std::function<bool()>& thread_ended)> start_wait;
};

// The capture threads over an audio platform, with real sleeps.
CaptureBodies system_capture_bodies(audio::AudioPlatform platform);

class Recorder {
public:
    // Recorder::new: zeroed levels, no session, no monitor, no last error. Without bodies it
    // captures from the sound server.
    static std::shared_ptr<Recorder> create();
    static std::shared_ptr<Recorder> create(CaptureBodies bodies);

    explicit Recorder(CaptureBodies bodies);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Starts a recording thread and judges it after 180 ms. `requested_at`: when the take was
    // asked for (now when not given); its sound is kept from then on where the source allows.
    Result<void, Error> start(const std::string& device_id, const std::string& device_name,
                              const std::string& device_kind, const std::string& recording_id,
                              const std::filesystem::path& output_path,
                              std::optional<std::chrono::steady_clock::time_point> requested_at = std::nullopt);
    // Starts a level monitor (does nothing during a recording or for the source monitored now).
    Result<void, Error> start_monitor(const std::string& device_id, const std::string& device_kind);
    // Stops and joins the monitor; the caller holds op_lock().
    void stop_monitor();
    // Takes the recording out and tells its thread to stop; does not wait.
    Result<FinishedRecording, Error> stop();
    // Waits for the thread of a stopped recording and reads the final size.
    Result<FinishedRecording, Error> finish(FinishedRecording finished);
    // Collects a recording whose thread has ended by itself.
    std::optional<FinishedRecording> reap();
    Result<void, Error> pause();
    Result<void, Error> resume();
    RecorderStatus status() const;

    // Orders monitor starts and stops with recording starts.
    std::mutex& op_lock() { return op_lock_; }

private:
    struct Session;
    struct Monitor;

    // The fixed wait after a thread start, and the texts of a thread that ended within it.
    struct StartJudgement {
        std::chrono::milliseconds wait;
        const char* crashed;
        const char* ended_early;
    };
    // Starts a capture thread and judges it once, after the fixed wait: a thread still running
    // is handed back; one that ended is joined and its outcome is the start's error (an error
    // it returned also becomes the last error, then `on_thread_error` runs).
    Result<CaptureThread, Error> start_and_judge(std::function<CaptureResult()> body, const StartJudgement& judgement,
                                                 const std::function<void()>& on_thread_error);
    bool recording_active() const;
    void set_last_error(std::string text);

    CaptureBodies bodies_;
    SharedLevels levels_;
    mutable std::mutex session_mutex_;
    std::unique_ptr<Session> session_;
    mutable std::mutex monitor_mutex_;
    std::unique_ptr<Monitor> monitor_;
    mutable std::mutex last_error_mutex_;
    std::string last_error_;
    std::mutex op_lock_;
};

// The error of a crashed recording thread: "录音线程异常退出".
Error thread_panic_error();

}  // namespace rec
