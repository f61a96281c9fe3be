/*
 * Owns one PulseAudio context and the main loop that drives it. begin only sends the connect
 * request, while open also waits for the outcome. The waiting methods all go through iterate,
 * which is where libpulse calls back, so callbacks run on the waiting thread and nothing arrives
 * between waits.
 */
#include "audio/pulse_connection.hpp"

namespace rec::audio {

Result<std::shared_ptr<PulseConnection>> PulseConnection::begin() {
    std::shared_ptr<PulseConnection> c(new PulseConnection());
    c->loop_ = pa_mainloop_new();
    if (!c->loop_) return Error("cannot create the PulseAudio main loop");
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Recorder");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.quorvel.recorder");
    c->context_ = pa_context_new_with_proplist(pa_mainloop_get_api(c->loop_), "Recorder", props);
    // The context took its own copy, so the list is freed whether or not creation worked.
    pa_proplist_free(props);
    if (!c->context_) return Error("cannot create the PulseAudio context");
    // Our own server lookup only: no daemon is started on our behalf.
    if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return c->error();
    return c;
}

Result<std::shared_ptr<PulseConnection>> PulseConnection::open() {
    auto c = begin();
    if (!c) return c;
    PulseConnection& conn = *c.value();
    if (!conn.run_until([&] { return conn.ready(); })) {
        if (conn.failed()) return conn.error();
        return Error("timed out connecting to the sound server");
    }
    return c;
}

// The context goes before the loop it was created on. The null checks serve a begin that failed
// halfway.
PulseConnection::~PulseConnection() {
    if (context_) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
}

bool PulseConnection::ready() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

bool PulseConnection::failed() const {
    const auto s = pa_context_get_state(context_);
    return s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED;
}

Error PulseConnection::error() const { return Error(pa_strerror(pa_context_errno(context_))); }

// A plain timeout can leave the context's error at PA_OK, whose text would not explain the
// failure; the fallback is used then.
Error PulseConnection::error_or(const char* fallback) const {
    const int e = pa_context_errno(context_);
    return Error(e == PA_OK ? fallback : pa_strerror(e));
}

void PulseConnection::iterate(std::chrono::microseconds wait) {
    // The wait is passed in microseconds as an int, which limits it to about 2147 seconds.
    if (pa_mainloop_prepare(loop_, static_cast<int>(wait.count())) < 0) return;
    if (pa_mainloop_poll(loop_) < 0) return;
    pa_mainloop_dispatch(loop_);
}

void PulseConnection::run_for(std::chrono::microseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        iterate(left);
    }
}

bool PulseConnection::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is checked before the clock, so one that already holds gives true even with a
    // zero timeout.
    while (!done()) {
        if (failed()) return false;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        iterate(left);
    }
    return true;
}

bool PulseConnection::finish(pa_operation* op, std::chrono::milliseconds timeout) {
    if (!op) return false;
    const bool done = run_until([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, timeout);
    // Cancelling keeps the callback from running later, when the caller's local variables it
    // writes to are gone.
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
}

}  // namespace rec::audio
