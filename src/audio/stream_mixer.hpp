#pragma once
// The mixer of an application capture: the sound of several streams (one per sink-input of a
// process tree) mixed into 10 ms blocks, with the sound driving the timing. A block is mixed
// when every live stream holds one. A stream that is late (the server handed its sound over
// later than the others', as PipeWire now and then does by a few hundred milliseconds) holds
// the others up, for at most `late_limit`: the server keeps 2 s for it, so waiting loses
// nothing, while mixing the others without it would leave a hole in its sound. The same holds
// when every stream is late at once (the machine stalled and the server catches up). A paused
// (corked) stream holds nothing up. A stream that joins or comes back is lined up with the
// end of what the others hold. Only when no stream is live and none has delivered for
// `silence_after` is silence filled in by the clock (and counted: the time an application is
// silent belongs to the take).
// Streams on clocks that drift apart are followed by single frames: a stream that runs ahead
// of the slowest by more than `cushion_high` loses one frame per block until it is back
// within `cushion_low`. Nothing is ever skipped or filled by whole blocks.
//
// Times are passed in, so tests can run hours of sound in simulated time.
#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

namespace rec::audio {

class StreamMixer {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds silence_after{200};
    static constexpr std::chrono::milliseconds late_limit{1000};
    static constexpr std::chrono::milliseconds cushion_low{100};
    static constexpr std::chrono::milliseconds cushion_high{200};

    StreamMixer(std::uint32_t rate, std::uint32_t channels);

    std::uint32_t block_frames() const { return block_frames_; }
    // Starts the count: what the streams hold is dropped and the silence clock starts now.
    void start(TimePoint now);
    // A stream delivered interleaved frames; null samples are a hole (silence).
    void push(std::uint32_t stream, const std::int16_t* samples, std::size_t frames, TimePoint now);
    // The stream ended: what it holds is still mixed, then it leaves.
    void end(std::uint32_t stream);
    // The stream's sink-input was paused or resumed.
    void set_corked(std::uint32_t stream, bool corked);
    bool has_stream(std::uint32_t stream) const { return streams_.count(stream) != 0; }

    // Whether a block can be taken now.
    bool block_ready(TimePoint now) const;
    // Mixes the next block (only when one is ready). `silent`: no stream's sound is in it.
    const std::vector<std::int16_t>& take_block(TimePoint now, bool& silent);

private:
    struct Queue {
        std::vector<std::int16_t> samples;
        std::size_t head = 0;  // samples before it are taken
        TimePoint last_push;
        bool pushed = false;  // nothing delivered yet: not live
        bool ended = false;
        bool corked = false;
        bool trimming = false;
        std::size_t frames(std::uint32_t channels) const { return (samples.size() - head) / channels; }
        void drop_front(std::size_t n);
    };

    bool live(const Queue& q, TimePoint now) const {
        return q.pushed && !q.ended && !q.corked && now - q.last_push < late_limit;
    }
    bool any_live(TimePoint now) const;
    bool any_held() const;
    std::uint64_t silence_due(TimePoint now) const;

    std::uint32_t rate_;
    std::uint32_t channels_;
    std::uint32_t block_frames_;
    std::map<std::uint32_t, Queue> streams_;
    TimePoint last_delivery_{};       // the latest push of any stream, or the start
    TimePoint silence_from_{};        // where the clock's silence began
    std::uint64_t silence_frames_ = 0;  // frames of silence filled in since silence_from_
    bool filling_ = false;
    std::vector<std::int16_t> block_;
};

}  // namespace rec::audio
