#pragma once
// One connection to the PulseAudio server with its own (non-threaded) main loop. Every
// object built on a connection is used by the thread that created it; data and state
// changes arrive only while that thread runs the loop.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/error.hpp"

namespace rec::audio {

inline constexpr std::chrono::milliseconds pulse_timeout{5000};

class PulseConnection {
public:
    // Starts connecting; fails at once when the server cannot be reached.
    static Result<std::shared_ptr<PulseConnection>> begin();
    // Connects and waits until the context is ready (bounded).
    static Result<std::shared_ptr<PulseConnection>> open();

    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_context* context() const { return context_; }
    bool ready() const;
    bool failed() const;  // the context failed or ended
    // The server's text for the context's last error.
    Error error() const;
    Error error_or(const char* fallback) const;

    // One round of the loop, waiting at most `wait` for something to happen.
    void iterate(std::chrono::microseconds wait);
    // Runs the loop until the time has passed.
    void run_for(std::chrono::microseconds duration);
    // Runs the loop until `done` holds or the context fails; false when time ran out first.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = pulse_timeout);
    // Waits for an operation (bounded) and releases it; false on timeout or a null operation.
    bool finish(pa_operation* op, std::chrono::milliseconds timeout = pulse_timeout);

private:
    PulseConnection() = default;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace rec::audio
