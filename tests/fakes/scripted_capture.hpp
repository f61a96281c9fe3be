#pragma once
// Capture thread bodies for recorder tests. Each started thread follows the next script in
// its queue; threads that run wait on latches, never on the clock. The start-up wait returns
// as soon as the fake thread has either ended or reached its capture loop, so the recorder's
// judgement after the wait is deterministic.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "recorder/level_meter.hpp"
#include "recorder/recorder.hpp"

namespace rec::testing {

enum class Behaviour {
    FailAtOnce,    // returns the script's error before capturing
    Throw,         // a crash
    ReturnAtOnce,  // ends cleanly before capturing
    Run,           // captures until told to stop, or until fail_running() makes it fail
};

struct Script {
    Behaviour behaviour = Behaviour::Run;
    std::string error;              // for FailAtOnce
    std::uint64_t rate = 48000;     // written to the rate cell before the loop (recordings)
    bool write_file = true;         // recordings: create the output file first, as a writer would
    float level = 0;                // fed to the meter once the loop is reached
    // When set, a stopped thread does not end until this turns false (a slow completion).
    std::shared_ptr<std::atomic<bool>> hold_after_stop;
};

class ScriptedCapture {
public:
    std::deque<Script> recording_scripts;
    std::deque<Script> monitor_scripts;

    // How many threads of each kind were started, are alive now, and were seen overlapping.
    std::atomic<int> recordings_started{0}, monitors_started{0};
    std::atomic<int> recordings_alive{0}, monitors_alive{0};
    std::atomic<int> overlaps{0};

    std::optional<RecordingRequest> last_recording;
    std::optional<MonitorRequest> last_monitor;

    ScriptedCapture() = default;
    ScriptedCapture(const ScriptedCapture&) = delete;
    ScriptedCapture& operator=(const ScriptedCapture&) = delete;
    // Ends every fake thread still running (a test may leave a recording behind) and waits for
    // them, so that none outlives the fake.
    ~ScriptedCapture() {
        {
            std::lock_guard<std::mutex> l(mutex_);
            closing_ = true;
            cv_.notify_all();
        }
        while (recordings_alive > 0 || monitors_alive > 0) std::this_thread::yield();
    }

    CaptureBodies bodies() {
        CaptureBodies b;
        b.recording = [this](RecordingRequest r) { return run_recording(std::move(r)); };
        b.monitor = [this](MonitorRequest r) { return run_monitor(std::move(r)); };
        b.start_wait = [this](std::chrono::milliseconds, const std::function<bool()>& ended) {
            std::unique_lock<std::mutex> l(mutex_);
            const int target = ++waits_;
            while (!ended() && settled_ < target) cv_.wait_for(l, std::chrono::milliseconds(1));
            settled_ = std::max(settled_, target);  // a thread that ended never settles itself
        };
        return b;
    }

    // Makes every fake thread that is in its loop now end with this error (cleanly when empty).
    // With crash set they throw instead.
    void fail_running(std::string error, bool crash = false) {
        std::lock_guard<std::mutex> l(mutex_);
        fail_error_ = std::move(error);
        crash_ = crash;
        ++fail_generation_;
        cv_.notify_all();
    }

private:
    Script next(std::deque<Script>& q) {
        std::lock_guard<std::mutex> l(mutex_);
        if (q.empty()) return Script{};
        Script s = q.front();
        q.pop_front();
        return s;
    }

    // Counts a thread of one kind while its body runs, noting any overlap with the other kind.
    struct Alive {
        std::atomic<int>& alive;
        Alive(std::atomic<int>& started, std::atomic<int>& mine, std::atomic<int>& other,
              std::atomic<int>& overlaps)
            : alive(mine) {
            ++started;
            if (other > 0) ++overlaps;
            ++alive;
        }
        ~Alive() { --alive; }
    };

    // The thread reached the point where the recorder's wait may end.
    // Returns the failure generation the loop then watches.
    int settle() {
        std::lock_guard<std::mutex> l(mutex_);
        ++settled_;
        cv_.notify_all();
        return fail_generation_;
    }

    CaptureResult loop(const std::shared_ptr<std::atomic<bool>>& stop, int generation) {
        std::unique_lock<std::mutex> l(mutex_);
        while (!stop->load() && fail_generation_ == generation && !closing_)
            cv_.wait_for(l, std::chrono::milliseconds(1));
        if (fail_generation_ != generation && crash_) throw std::runtime_error("fake capture crashed");
        if (fail_generation_ != generation && !fail_error_.empty()) return Error(fail_error_);
        return {};
    }

    CaptureResult finish_early(const Script& s) {
        switch (s.behaviour) {
            case Behaviour::FailAtOnce: return Error(s.error);
            case Behaviour::Throw: throw std::runtime_error("fake capture crashed");
            default: return {};
        }
    }

    CaptureResult run_recording(RecordingRequest r) {
        Script s = next(recording_scripts);
        Alive alive(recordings_started, recordings_alive, monitors_alive, overlaps);
        {
            std::lock_guard<std::mutex> l(mutex_);
            last_recording = r;
        }
        if (s.write_file) std::ofstream(r.output_path, std::ios::binary) << "RIFF";
        if (s.behaviour != Behaviour::Run) return finish_early(s);
        r.cells.rate->store(s.rate);
        if (s.level > 0) r.levels->update(s.level, s.level);
        auto result = loop(r.cells.stop_flag, settle());
        while (s.hold_after_stop && s.hold_after_stop->load() && !closing_) std::this_thread::yield();
        return result;
    }

    CaptureResult run_monitor(MonitorRequest r) {
        Script s = next(monitor_scripts);
        Alive alive(monitors_started, monitors_alive, recordings_alive, overlaps);
        {
            std::lock_guard<std::mutex> l(mutex_);
            last_monitor = r;
        }
        if (s.behaviour != Behaviour::Run) return finish_early(s);
        if (s.level > 0) r.levels->update(s.level, s.level);
        return loop(r.stop_flag, settle());
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    int waits_ = 0;
    int settled_ = 0;
    int fail_generation_ = 0;
    std::atomic<bool> closing_{false};
    bool crash_ = false;
    std::string fail_error_;
};

// Waits (bounded) until pred holds; for outcomes that a background thread produces.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace rec::testing
