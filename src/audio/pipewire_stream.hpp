#pragma once
// A PipeWire capture stream whose real-time side copies every buffer into a ring that the
// capture thread drains; the packet calls of a capture client on top of that ring. The ring
// holds `pipewire_ring_span` of sound: a stalled reader loses nothing within it, and what does
// not fit is not lost silently: it is written as silence of the same length (a counted hole)
// once there is room again.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_layer.hpp"
#include "audio/pipewire_connection.hpp"

struct pw_stream;

namespace rec::audio {

// More than the hand-over's linger, so that a kept stream's ring never fills.
inline constexpr std::chrono::seconds pipewire_ring_span{4};
// The node latency asked for: the PulseAudio path's fragments, so a recording never pulls the
// graph's processing block down for the other streams.
inline constexpr std::chrono::milliseconds pipewire_node_latency{50};

struct PwStreamSetup {
    std::string name;            // media.name
    std::string target;          // node.name of the sink or source; empty: none
    bool capture_sink = false;   // record what the target sink plays
    bool autoconnect = true;     // false: our own links feed it (the session manager leaves it alone)
    std::uint32_t rate = 48000;
    std::uint32_t channels = 2;
    bool is_float = true;        // 32-bit float, else 16-bit integer
};

class PwCaptureStream {
public:
    // Connects the stream and waits (bounded) until its node exists.
    static Result<std::unique_ptr<PwCaptureStream>> connect(std::shared_ptr<PwConnection> connection,
                                                            const PwStreamSetup& setup);
    ~PwCaptureStream();
    PwCaptureStream(const PwCaptureStream&) = delete;
    PwCaptureStream& operator=(const PwCaptureStream&) = delete;

    PwConnection& connection() const { return *connection_; }
    const std::shared_ptr<PwConnection>& shared_connection() const { return connection_; }
    const PwStreamSetup& setup() const { return setup_; }
    std::uint32_t node_id() const { return node_id_; }  // lock held
    // The stream failed or was disconnected (lock held for the text).
    std::optional<Error> broken() const;
    // Set by the owner when what the stream records went away.
    void set_broken(std::string why);
    Result<void> set_active(bool active);  // lock not held

    // The reader's side (no lock needed). Frames that can be read at once.
    std::uint32_t readable_frames() const;
    const std::uint8_t* read_pointer() const;
    void consume(std::uint32_t frames);
    // Drops what was played before `since`, keeping what is due to the time after it.
    void drop_before(std::chrono::steady_clock::time_point since);
    // When the graph cycle of the newest buffer began, on the graph's clock (none yet: the
    // epoch). A busy machine can run the real-time side late; the graph's clock says which
    // moment the sound belongs to.
    std::chrono::steady_clock::time_point newest_cycle() const;
    std::size_t frame_bytes() const { return frame_bytes_; }
    // Returns once something can be read, the stream broke, or `timeout` passed.
    void wait_readable(std::chrono::milliseconds timeout);

private:
    PwCaptureStream() = default;
    static void on_process(void* data);
    static void on_state_changed(void* data, int old, int state, const char* error);
    void write(const std::uint8_t* data, std::uint32_t frames);
    void wake();

    std::shared_ptr<PwConnection> connection_;
    PwStreamSetup setup_;
    pw_stream* stream_ = nullptr;
    struct Hook;
    std::unique_ptr<Hook> hook_;
    std::uint32_t node_id_ = 0xffffffff;
    std::optional<std::string> failure_;  // written once (lock held), before ended_
    std::atomic<bool> ended_{false};
    int wake_fd_ = -1;  // an eventfd: counts buffers written and breaks

    std::size_t frame_bytes_ = 0;
    std::uint32_t capacity_ = 0;  // frames
    std::vector<std::uint8_t> ring_;
    std::atomic<std::uint64_t> written_{0};  // frames, only the real-time side writes
    std::atomic<std::uint64_t> read_{0};     // frames, only the reader writes
    std::uint64_t hole_ = 0;                 // frames that did not fit (real-time side)
    bool thread_named_ = false;              // real-time side
    std::atomic<std::int64_t> newest_cycle_ns_{0};  // of the newest buffer
    std::atomic<std::int64_t> newest_end_ns_{0};    // where its sound ends
};

}  // namespace rec::audio
