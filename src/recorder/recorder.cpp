/*
 * Runs at most one recording and one level monitor, each on its own capture thread, and shares
 * atomic cells, stop flags and the level meter with them. Both kinds of start go through
 * start_and_judge, which looks once whether the new thread survived its first moments. A recording
 * ends through stop() and then finish(), or by itself and is collected by reap(). Whichever of
 * stop() and reap() moves session_ out under its lock owns the thread from then on, so it is
 * joined outside that lock.
 */
#include "recorder/recorder.hpp"

#include <charconv>
#include <system_error>
#include <thread>
#include <utility>

#include "common/files.hpp"
#include "common/text.hpp"
#include "recorder/level_meter.hpp"
#include "recorder/texts.hpp"

namespace rec {

namespace fs = std::filesystem;

// A recording counts as active while this object sits in session_, even if its thread has already
// ended and waits for reap(). The cells are the live link to the thread.
struct Recorder::Session {
    std::string recording_id;
    fs::path output_path;
    std::string device_id;
    std::string device_name;
    std::string device_kind;
    RecordingCells cells;
    std::optional<CaptureThread> thread;
    std::uint32_t sample_rate = 48000;

    // Counts captured frames, not clock time: 72000 frames at 48000 per second are 1.5 s. The rate
    // must not be 0, which start() ensures.
    double elapsed() const {
        return static_cast<double>(cells.frames->load()) / static_cast<double>(sample_rate);
    }
    // The record of this recording as it ends now, without thread and size.
    FinishedRecording ended() const {
        FinishedRecording f;
        f.recording_id = recording_id;
        f.output_path = output_path;
        f.device_name = device_name;
        f.device_kind = device_kind;
        f.duration_secs = elapsed();
        return f;
    }
};

// start_monitor() fills this by position, so the order of the fields matters. The stop flag is
// shared with the thread through its request.
struct Recorder::Monitor {
    std::string device_id;
    std::string device_kind;
    std::shared_ptr<std::atomic<bool>> stop_flag;
    CaptureThread thread;
};

namespace {

// Levels go out in a float's shortest form (0.1, not 0.10000000149011612); nlohmann would print the widened double.
double shortest_float(float v) {
    // No terminating zero is needed, since the end pointer from to_chars marks where parsing
    // stops.
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    double d = 0;
    std::from_chars(buf, res.ptr, d);
    return d;
}

// A missing value becomes JSON null, so its key is still present.
ojson optional_text(const std::optional<std::string>& v) {
    return v ? ojson(*v) : ojson(nullptr);
}

std::uint64_t file_size_or_zero(const fs::path& p) {
    std::error_code ec;
    auto size = fs::file_size(p, ec);
    // On failure file_size returns the largest value, not 0, so the error code decides.
    return ec ? 0 : size;
}

// Starting a thread can fail only when the system refuses a new thread; that counts as a crash.
template <class Body>
std::optional<CaptureThread> spawn_capture(Body body) {
    try {
        return CaptureThread::spawn(std::move(body));
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace

ojson RecorderStatus::to_json() const {
    ojson j = ojson::object();
    j["state"] = state;
    j["deviceId"] = optional_text(device_id);
    j["deviceName"] = optional_text(device_name);
    j["deviceKind"] = optional_text(device_kind);
    j["recordingId"] = optional_text(recording_id);
    j["filePath"] = optional_text(file_path);
    j["elapsedSecs"] = elapsed_secs;
    j["message"] = message;
    j["peakL"] = shortest_float(peak_l);
    j["peakR"] = shortest_float(peak_r);
    j["holdL"] = shortest_float(hold_l);
    j["holdR"] = shortest_float(hold_r);
    j["monitoring"] = monitoring;
    return j;
}

Error thread_panic_error() { return Error(texts::recording_thread_crashed); }

std::shared_ptr<Recorder> Recorder::create(CaptureBodies bodies) {
    return std::make_shared<Recorder>(std::move(bodies));
}

Recorder::Recorder(CaptureBodies bodies)
    : bodies_(std::move(bodies)), levels_(std::make_shared<LevelState>()) {}

// Defined here because the unique_ptr members need the complete Session and Monitor types to
// destroy them.
Recorder::~Recorder() = default;

bool Recorder::recording_active() const {
    std::lock_guard<std::mutex> l(session_mutex_);
    return session_ != nullptr;
}

void Recorder::set_last_error(std::string text) {
    std::lock_guard<std::mutex> l(last_error_mutex_);
    last_error_ = std::move(text);
}

Result<CaptureThread, Error> Recorder::start_and_judge(std::function<CaptureResult()> body, const StartJudgement& j,
                                                      const std::function<void()>& on_thread_error) {
    auto thread = spawn_capture(std::move(body));
    if (!thread) return Error(j.crashed);
    bodies_.start_wait(j.wait, [&] { return thread->is_finished(); });
    // The only look at the thread. One that ends just after it counts as started, and its outcome
    // comes out at a later join.
    if (!thread->is_finished()) return std::move(*thread);
    auto outcome = thread->join();
    // A crash or early end goes only to the caller; just an error returned by the body is also
    // stored for status().
    if (std::holds_alternative<Panic>(outcome)) return Error(j.crashed);
    auto& result = std::get<CaptureResult>(outcome);
    if (!result) {
        set_last_error(result.error().message());
        if (on_thread_error) on_thread_error();
        return std::move(result).error();
    }
    return Error(j.ended_early);
}

Result<void, Error> Recorder::start(const std::string& device_id, const std::string& device_name,
                                    const std::string& device_kind, const std::string& recording_id,
                                    const fs::path& output_path,
                                    std::optional<std::chrono::steady_clock::time_point> requested_at) {
    // Taken before stop_monitor(), whose join may take a while and would otherwise shift the
    // moment of the request.
    if (!requested_at) requested_at = std::chrono::steady_clock::now();
    // The session lock is taken before op_lock is let go, so that no monitor start can slip in
    // between stopping the monitor and storing the session.
    std::unique_lock<std::mutex> op(op_lock_);
    // Must come before the session lock: stop_monitor() calls recording_active(), which takes that
    // same non-recursive mutex.
    stop_monitor();
    std::unique_lock<std::mutex> session_lock(session_mutex_);
    op.unlock();

    // The session lock is held from here until the session is stored, so a second start waits and
    // then fails here.
    if (session_) return Error(texts::recording_already_running);

    // A bare file name such as take.wav has no parent and needs no folder. A folder that already
    // exists is no error.
    if (output_path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(output_path.parent_path(), ec);
        if (ec) return Error(ec.message()).context(texts::create_recordings_dir_failed);
    }

    RecordingCells cells;
    // The old monitor is joined and the new thread not yet started, so no fresh level is wiped.
    levels_->reset();
    // The request is moved out when the body runs, so the body can be called only once.
    auto thread = start_and_judge(
        [body = bodies_.recording,
         request = RecordingRequest{device_id, device_kind, output_path, cells, levels_, requested_at}]() mutable {
            return body(std::move(request));
        },
        {std::chrono::milliseconds(180), texts::recording_thread_crashed, texts::recording_thread_ended_early},
        [&] { remove_quietly(output_path); });
    if (!thread) return std::move(thread).error();

    auto session = std::make_unique<Session>();
    session->recording_id = recording_id;
    session->output_path = output_path;
    session->device_id = device_id;
    session->device_name = device_name;
    session->device_kind = device_kind;
    // A rate of 0 is raised to 1 to keep elapsed() from dividing by zero.
    session->sample_rate = std::max<std::uint32_t>(static_cast<std::uint32_t>(cells.rate->load()), 1);
    session->cells = std::move(cells);
    session->thread = std::move(thread).value();
    session_ = std::move(session);
    // Clears the message of an earlier failure, which status() would otherwise go on showing.
    set_last_error("");
    return {};
}

Result<void, Error> Recorder::start_monitor(const std::string& device_id, const std::string& device_kind) {
    std::lock_guard<std::mutex> op(op_lock_);
    // If a recording start is being judged, this blocks on the session lock and then sees its
    // outcome.
    if (recording_active()) return {};
    {
        std::lock_guard<std::mutex> l(monitor_mutex_);
        if (monitor_ && monitor_->device_id == device_id && monitor_->device_kind == device_kind) return {};
    }
    // The monitor lock is free again at this point, as stop_monitor() takes it itself.
    stop_monitor();

    auto stop_flag = std::make_shared<std::atomic<bool>>(false);
    levels_->reset();
    auto thread = start_and_judge(
        [body = bodies_.monitor, request = MonitorRequest{device_id, device_kind, stop_flag, levels_}]() mutable {
            return body(std::move(request));
        },
        {std::chrono::milliseconds(120), texts::monitor_thread_crashed, texts::monitor_thread_ended_early}, {});
    if (!thread) return std::move(thread).error();

    // Locked only now, so status() can read the monitor state during the start wait. The op lock
    // keeps other starts out meanwhile.
    std::lock_guard<std::mutex> l(monitor_mutex_);
    monitor_ = std::make_unique<Monitor>(Monitor{device_id, device_kind, stop_flag, std::move(thread).value()});
    return {};
}

void Recorder::stop_monitor() {
    std::unique_ptr<Monitor> monitor;
    {
        std::lock_guard<std::mutex> l(monitor_mutex_);
        monitor = std::move(monitor_);
        if (monitor) monitor->stop_flag->store(true);
    }
    // Joined without the monitor lock, so status() need not wait for the thread. The thread's
    // outcome is dropped.
    if (monitor) monitor->thread.join();
    // Reset after the join, so a last update cannot leave a stale level behind. During a recording
    // the meter belongs to the recording and stays untouched.
    if (!recording_active()) levels_->reset();
}

Result<FinishedRecording, Error> Recorder::stop() {
    std::unique_ptr<Session> session;
    {
        std::lock_guard<std::mutex> l(session_mutex_);
        if (!session_) return Error(texts::no_recording_to_stop);
        session = std::move(session_);
        const auto asked = std::chrono::steady_clock::now().time_since_epoch();
        // The time is stored before the flag, so a thread that sees the flag also finds the time.
        session->cells.stop_requested_ns->store(
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(asked).count()));
        session->cells.stop_flag->store(true);
    }
    levels_->reset();
    // The duration is fixed at this moment; finish() adds only the file size.
    FinishedRecording finished = session->ended();
    finished.thread = std::move(session->thread);
    return finished;
}

Result<FinishedRecording, Error> Recorder::finish(FinishedRecording finished) {
    std::optional<CaptureResult> result;
    if (finished.thread) {
        auto outcome = finished.thread->join();
        finished.thread.reset();
        if (std::holds_alternative<Panic>(outcome)) return thread_panic_error();
        result = std::move(std::get<CaptureResult>(outcome));
    }
    // Read after the join, when the thread can no longer add to the file.
    finished.file_size = file_size_or_zero(finished.output_path);
    if (result && !*result) {
        set_last_error(result->error().message());
        return std::move(*result).error();
    }
    set_last_error("");
    return finished;
}

std::optional<FinishedRecording> Recorder::reap() {
    std::unique_ptr<Session> session;
    {
        std::lock_guard<std::mutex> l(session_mutex_);
        // A running recording gives nullopt at once, so this can be polled; the join below then
        // has no running thread to wait for.
        if (!session_ || !session_->thread || !session_->thread->is_finished()) return std::nullopt;
        session = std::move(session_);
    }
    auto outcome = session->thread->join();
    // The return type has no room for an error, so a failure goes to the last error and the
    // recording is handed out all the same. In finish() a failure replaces the recording.
    if (std::holds_alternative<Panic>(outcome)) {
        set_last_error(texts::recording_thread_crashed);
    } else if (auto& result = std::get<CaptureResult>(outcome); !result) {
        set_last_error(result.error().message());
    }
    levels_->reset();
    FinishedRecording finished = session->ended();
    finished.file_size = file_size_or_zero(session->output_path);
    return finished;
}

Result<void, Error> Recorder::pause() {
    std::lock_guard<std::mutex> l(session_mutex_);
    if (!session_) return Error(texts::no_recording_task);
    // Only sets the shared flag, so pausing twice changes nothing.
    session_->cells.pause_flag->store(true);
    return {};
}

Result<void, Error> Recorder::resume() {
    std::lock_guard<std::mutex> l(session_mutex_);
    if (!session_) return Error(texts::no_recording_task);
    session_->cells.pause_flag->store(false);
    return {};
}

RecorderStatus Recorder::status() const {
    RecorderStatus s;
    {
        // Each lock is released before the next is taken, so the lock order holds, but message,
        // levels and session may stem from slightly different moments.
        std::lock_guard<std::mutex> l(last_error_mutex_);
        s.message = last_error_;
    }
    const LevelReading levels = levels_->read();
    s.peak_l = levels.peak_l;
    s.peak_r = levels.peak_r;
    s.hold_l = levels.hold_l;
    s.hold_r = levels.hold_r;
    bool monitor_stored;
    {
        std::lock_guard<std::mutex> l(monitor_mutex_);
        monitor_stored = monitor_ != nullptr;
    }
    std::lock_guard<std::mutex> l(session_mutex_);
    // Without a session the state stays "idle"; a monitor is reported only in this case.
    if (!session_) {
        s.monitoring = monitor_stored;
        return s;
    }
    s.state = session_->cells.pause_flag->load() ? "paused" : "recording";
    s.device_id = session_->device_id;
    s.device_name = session_->device_name;
    s.device_kind = session_->device_kind;
    s.recording_id = session_->recording_id;
    s.file_path = display_path(session_->output_path);
    s.elapsed_secs = session_->elapsed();
    return s;
}

}  // namespace rec
