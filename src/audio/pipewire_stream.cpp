/*
 * Opens a capture stream on a shared daemon connection and moves its sound from PipeWire's
 * real-time thread to one reader thread. The real-time callback copies a buffer into a ring of
 * frames, stamps its time and writes an eventfd; the reader sleeps on that eventfd, then reads in
 * place and consumes. The two sides share only atomics: each position counter has a single writer
 * and grows without wrapping, and the slot is the counter modulo the capacity. Setup, activation,
 * state changes and teardown run under the connection's loop lock instead. A break is recorded
 * once as text and then published through a flag, which also wakes the reader.
 */
#include "audio/pipewire_stream.hpp"

#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace rec::audio {
namespace {

using Clock = std::chrono::steady_clock;

// The fallback clock for on_process. On Linux steady_clock is the monotonic clock that PipeWire's
// own times use too, so both kinds of stamp can be compared.
std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

}  // namespace

// PipeWire links this hook into the stream's listener list by address, so it lives on the heap and
// stays put until the destructor removes it.
struct PwCaptureStream::Hook {
    spa_hook listener{};
};

Result<std::unique_ptr<PwCaptureStream>> PwCaptureStream::connect(std::shared_ptr<PwConnection> connection,
                                                                   const PwStreamSetup& setup) {
    std::unique_ptr<PwCaptureStream> s(new PwCaptureStream());
    s->connection_ = std::move(connection);
    s->setup_ = setup;
    // Bytes of one frame over all channels: stereo float is 2 * 4 = 8, mono 16-bit is 1 * 2 = 2.
    // Ring positions are in frames and become bytes only through this factor.
    s->frame_bytes_ = std::size_t(setup.channels) * (setup.is_float ? 4 : 2);
    // At 48000 Hz and a span of 4 s this is 192000 frames, or 1536000 bytes for stereo float. The
    // ring is allocated here in full, because the real-time side must not allocate.
    s->capacity_ = static_cast<std::uint32_t>(setup.rate * pipewire_ring_span.count());
    s->ring_.assign(std::size_t(s->capacity_) * s->frame_bytes_, 0);
    s->hook_ = std::make_unique<Hook>();
    s->wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s->wake_fd_ < 0) return Error(std::string("cannot create the stream's wake-up: ") + std::strerror(errno));

    // Declared after `s`, so on an early error return the lock is released first and the stream's
    // destructor then takes it for itself.
    PwConnection::Lock lock(*s->connection_);
    if (auto e = s->connection_->broken()) return *e;
    // Frames over rate, as PipeWire expects it: 48000 * 50 / 1000 gives "2400/48000".
    const std::string latency =
        std::to_string(setup.rate * pipewire_node_latency.count() / 1000) + "/" + std::to_string(setup.rate);
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Production", PW_KEY_NODE_LATENCY, latency.c_str(),
                                             PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
    if (!setup.target.empty()) pw_properties_set(props, PW_KEY_TARGET_OBJECT, setup.target.c_str());
    if (setup.capture_sink) pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
    if (!setup.autoconnect) {
        pw_properties_set(props, PW_KEY_NODE_AUTOCONNECT, "false");
        // Unlinked, it still runs on the graph's clock: silence while nothing of the tree plays.
        pw_properties_set(props, PW_KEY_NODE_ALWAYS_PROCESS, "true");
    }
    // The stream takes ownership of `props`, also when creation fails, so they are not freed here.
    s->stream_ = pw_stream_new(s->connection_->core(), setup.name.c_str(), props);
    if (!s->stream_) return Error(std::string("cannot create the PipeWire stream: ") + std::strerror(errno));
    // PipeWire keeps the pointer to this table for as long as the listener exists, hence static.
    // The lambda is there because on_state_changed takes the states as int, which the callback's
    // type does not.
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = [](void* d, pw_stream_state o, pw_stream_state n, const char* err) {
            on_state_changed(d, o, n, err);
        };
        e.process = &PwCaptureStream::on_process;
        return e;
    }();
    // The callbacks get the raw object pointer. It stays valid when the unique_ptr is handed to
    // the caller, since the object itself does not move.
    pw_stream_add_listener(s->stream_, &s->hook_->listener, &events, s.get());

    // The format description is built in this stack buffer and `params` points into it, so it has
    // to stay in scope until pw_stream_connect returns.
    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw info{};
    info.format = setup.is_float ? SPA_AUDIO_FORMAT_F32 : SPA_AUDIO_FORMAT_S16;
    info.rate = setup.rate;
    info.channels = setup.channels;
    if (setup.channels == 2) {
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
    } else if (setup.channels == 1) {
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    } else {
        info.flags |= SPA_AUDIO_FLAG_UNPOSITIONED;
    }
    const spa_pod* params[1] = {spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &info)};
    // With RT_PROCESS, on_process runs on the real-time data thread and not in the loop's thread,
    // which is why the ring is shared through atomics and not through the lock.
    auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS |
                                              PW_STREAM_FLAG_DONT_RECONNECT |
                                              (setup.autoconnect ? PW_STREAM_FLAG_AUTOCONNECT : 0));
    if (const int r = pw_stream_connect(s->stream_, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1); r < 0)
        return Error(std::string("cannot connect the PipeWire stream: ") + std::strerror(-r));
    PwCaptureStream* self = s.get();
    // The node id comes from the daemon later. wait_until lets the loop's thread run meanwhile,
    // and on_state_changed signals it to test again; a failed stream ends the wait as well.
    const bool ready = s->connection_->wait_until([self] {
        return self->ended_.load() || pw_stream_get_node_id(self->stream_) != SPA_ID_INVALID;
    });
    // Asked before `ready`, because the wait also succeeds when the stream has ended, and the
    // recorded reason says more than a timeout.
    if (auto e = s->broken()) return *e;
    if (!ready) return Error("timed out waiting for the stream");
    s->node_id_ = pw_stream_get_node_id(s->stream_);
    return s;
}

// The listener goes first, so that destroying the stream does not report a break to an object on
// its way out. The eventfd is closed last, when no on_process can write to it any more. After an
// early failure in connect, stream_ is null and only the eventfd may need closing.
PwCaptureStream::~PwCaptureStream() {
    if (stream_) {
        PwConnection::Lock lock(*connection_);
        spa_hook_remove(&hook_->listener);
        pw_stream_destroy(stream_);
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::optional<Error> PwCaptureStream::broken() const {
    if (auto e = connection_->broken()) return e;
    // failure_ is stored before ended_ is set, so once the flag reads true the text is there.
    if (ended_.load()) return Error(*failure_);
    return std::nullopt;
}

// The first reason wins and later calls change nothing. The test and the store are separate steps,
// so callers hold the loop's lock to keep two reasons from being written at once.
void PwCaptureStream::set_broken(std::string why) {
    if (ended_.load()) return;
    failure_ = std::move(why);
    ended_.store(true);
    wake();
}

// A write to an eventfd neither blocks nor allocates: the real-time side may call it.
void PwCaptureStream::wake() { (void)::eventfd_write(wake_fd_, 1); }

void PwCaptureStream::wait_readable(std::chrono::milliseconds timeout) {
    // The order matters: clear old wake-ups, then look at the ring, then sleep. A buffer written
    // after the clearing leaves the eventfd readable, so poll returns at once; clearing after the
    // look could swallow that wake-up and sleep through the whole timeout. The eventfd is
    // non-blocking, so the read returns even when there is nothing to clear.
    eventfd_t ignored = 0;
    (void)::eventfd_read(wake_fd_, &ignored);  // wake-ups of what was already read
    if (readable_frames() > 0 || ended_.load()) return;
    pollfd p{wake_fd_, POLLIN, 0};
    (void)::poll(&p, 1, static_cast<int>(timeout.count()));
}

Result<void> PwCaptureStream::set_active(bool active) {
    PwConnection::Lock lock(*connection_);
    if (auto e = broken()) return *e;
    if (const int r = pw_stream_set_active(stream_, active); r < 0)
        return Error(std::string("PipeWire: ") + std::strerror(-r));
    return {};
}

// Runs in the loop's thread with the lock held, as set_broken needs. Being unconnected counts as
// an end only once connect has stored a node id; before that it is just where a stream starts. The
// closing signal lets connect's wait look again.
void PwCaptureStream::on_state_changed(void* data, int, int state, const char* error) {
    auto* s = static_cast<PwCaptureStream*>(data);
    if (state == PW_STREAM_STATE_ERROR)
        s->set_broken(error && *error ? error : "the stream failed");
    else if (state == PW_STREAM_STATE_UNCONNECTED && s->node_id_ != 0xffffffff)
        s->set_broken("the stream ended");
    s->connection_->signal();
}

// The real-time side: no lock, no allocation. Its thread carries a name of ours, so that it can
// be told from the threads it must never wait for.
void PwCaptureStream::on_process(void* data) {
    auto* s = static_cast<PwCaptureStream*>(data);
    if (!s->thread_named_) {
        pthread_setname_np(pthread_self(), "recorder-rt");
        s->thread_named_ = true;
    }
    pw_buffer* b = pw_stream_dequeue_buffer(s->stream_);
    if (!b) return;
    const spa_buffer* buf = b->buffer;
    if (buf->n_datas > 0 && buf->datas[0].data && buf->datas[0].chunk) {
        const spa_data& d = buf->datas[0];
        // Offset and size are cut to the mapped block, so the copy stays inside it whatever the
        // chunk says. The division below drops an incomplete last frame.
        const std::uint32_t offset = std::min(d.chunk->offset, d.maxsize);
        const std::uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
        const auto frames = static_cast<std::uint32_t>(size / s->frame_bytes_);
        s->write(static_cast<const std::uint8_t*>(d.data) + offset, frames);
        pw_time time{};
        const bool timed = pw_stream_get_time_n(s->stream_, &time, sizeof time) == 0 && time.now > 0;
        const std::int64_t cycle = timed ? time.now : now_ns();
        // The end is the cycle's start plus the buffer's length: 2400 frames at 48000 Hz add
        // 50000000 ns. drop_before counts back from this moment.
        s->newest_end_ns_.store(cycle + std::int64_t(frames) * 1'000'000'000 / s->setup_.rate,
                                std::memory_order_release);
        s->newest_cycle_ns_.store(cycle, std::memory_order_release);
        s->wake();
    }
    // Each dequeued buffer goes back, also one without data; otherwise the stream would run out of
    // buffers.
    pw_stream_queue_buffer(s->stream_, b);
}

void PwCaptureStream::write(const std::uint8_t* data, std::uint32_t frames) {
    const std::uint64_t w = written_.load(std::memory_order_relaxed);
    // The acquire pairs with the release in consume and drop_before: slots count as free only
    // after the reader is done with them.
    const std::uint64_t free = capacity_ - (w - read_.load(std::memory_order_acquire));
    // A hole waits until it fits together with the new sound, then goes in as silence.
    if (hole_ + frames > free) {
        hole_ = std::min<std::uint64_t>(hole_ + frames, capacity_);
        return;
    }
    std::uint64_t at = w;
    // Copies in runs that stop at the ring's end, so a block across the wrap takes two passes; a
    // null source writes silence.
    auto put = [&](const std::uint8_t* src, std::uint64_t n) {
        while (n > 0) {
            const std::uint64_t slot = at % capacity_;
            const std::uint64_t run = std::min<std::uint64_t>(n, capacity_ - slot);
            std::uint8_t* dst = ring_.data() + slot * frame_bytes_;
            if (src) {
                std::memcpy(dst, src, run * frame_bytes_);
                src += run * frame_bytes_;
            } else {
                std::memset(dst, 0, run * frame_bytes_);
            }
            at += run;
            n -= run;
        }
    };
    // Two missed buffers of 2400 frames leave a hole of 4800. With 7200 frames free, 4800 of
    // silence go in and then the new 2400, so later sound keeps its place in time.
    put(nullptr, hole_);
    hole_ = 0;
    put(data, frames);
    // Published once, after all copying: a reader that sees the new count also sees the bytes
    // behind it.
    written_.store(at, std::memory_order_release);
}

// Counts only up to the ring's end, since read_pointer offers one contiguous block. With a
// capacity of 192000, 191000 read and 193000 written, it gives 1000; after consuming those, the
// next call gives the other 1000.
std::uint32_t PwCaptureStream::readable_frames() const {
    const std::uint64_t r = read_.load(std::memory_order_relaxed);
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    const std::uint64_t until_wrap = capacity_ - r % capacity_;
    return static_cast<std::uint32_t>(std::min(w - r, until_wrap));
}

const std::uint8_t* PwCaptureStream::read_pointer() const {
    return ring_.data() + (read_.load(std::memory_order_relaxed) % capacity_) * frame_bytes_;
}

void PwCaptureStream::consume(std::uint32_t frames) {
    const std::uint64_t r = read_.load(std::memory_order_relaxed);
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    // Never moves past what was written, so a count that is too large empties the ring and no
    // more.
    read_.store(std::min(w, r + frames), std::memory_order_release);
}

void PwCaptureStream::drop_before(Clock::time_point since) {
    const std::uint64_t r = read_.load(std::memory_order_relaxed);
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    const auto newest_end = Clock::time_point(std::chrono::nanoseconds(newest_end_ns_.load(std::memory_order_acquire)));
    // Keeps the newest frames that cover the time from `since` to the end of the newest buffer:
    // 0.1 s at 48000 Hz keeps 4800. If that sound ended before `since`, keep stays 0 and
    // everything goes; if fewer frames are waiting than should be kept, nothing is dropped.
    std::uint64_t keep = 0;
    if (newest_end > since)
        keep = static_cast<std::uint64_t>(std::chrono::duration<double>(newest_end - since).count() * setup_.rate);
    if (w - r > keep) read_.store(w - keep, std::memory_order_release);
}

Clock::time_point PwCaptureStream::newest_cycle() const {
    return Clock::time_point(std::chrono::nanoseconds(newest_cycle_ns_.load(std::memory_order_acquire)));
}

}  // namespace rec::audio
