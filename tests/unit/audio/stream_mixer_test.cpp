// The application-capture mixer in simulated time: streams on their own clocks, delivered
// in fragments with jitter, and the capture loop's 10 ms passes.
#include "audio/stream_mixer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace rec::audio {
namespace {

using namespace std::chrono_literals;
using Time = StreamMixer::TimePoint;
constexpr std::uint32_t rate = 44100;

// A stream whose clock runs `ratio` times the wall clock's speed. It delivers a fragment every
// 10 ms of wall time, late by up to 8 ms, and carries a counter (1 to 20000, round and round)
// in one channel, so that a skip, a repeat or a hole shows in the mix.
struct SimStream {
    std::uint32_t id;
    double ratio;
    int channel;
    double owed = 0;
    std::uint64_t delivered = 0;
    std::uint32_t seed;
    long silent_from_ms = -1, silent_to_ms = -1;  // delivers nothing in between
    enum class Gap { paused, late, silent } gap = Gap::silent;  // corked; all of it at the end; just nothing

    std::vector<std::int16_t> s;
    void deliver(StreamMixer& m, long wall_ms, Time now) {
        const bool in_gap = wall_ms >= silent_from_ms && wall_ms < silent_to_ms;
        if (gap == Gap::paused && wall_ms == silent_from_ms) m.set_corked(id, true);
        if (gap == Gap::paused && wall_ms == silent_to_ms) m.set_corked(id, false);
        if (in_gap && gap != Gap::late) return;
        owed += rate * ratio / 100.0;
        if (in_gap) return;
        const auto frames = static_cast<std::size_t>(owed);
        owed -= double(frames);
        s.assign(frames * 2, 0);
        for (std::size_t f = 0; f < frames; ++f)
            s[f * 2 + channel] = static_cast<std::int16_t>((delivered + f) % 20000 + 1);
        delivered += frames;
        m.push(id, s.data(), frames, now);
    }
    long jitter_ms() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % 9;
    }
};

// Checks one channel's counter frame by frame: steps of 1, or 2 where a frame was dropped to
// follow drift; a 0 is a hole.
struct CounterCheck {
    int channel;
    int last = -1;
    std::uint64_t holes = 0, single_drops = 0, bigger_jumps = 0, repeats = 0;
    void take(const std::vector<std::int16_t>& block) {
        for (std::size_t i = channel; i < block.size(); i += 2) {
            const int v = block[i];
            if (v == 0) {
                ++holes;
                continue;
            }
            if (last > 0) {
                const int step = (v - last + 20000) % 20000;
                if (step == 0) ++repeats;
                else if (step == 2) ++single_drops;
                else if (step != 1) ++bigger_jumps;
            }
            last = v;
        }
    }
};

// Every frame of the stream's counter came out once, in order.
void expect_whole(const CounterCheck& c) {
    EXPECT_EQ(c.holes, 0u);
    EXPECT_EQ(c.bigger_jumps + c.repeats + c.single_drops, 0u);
}

struct Take {
    std::uint64_t frames = 0, silent_blocks = 0;
};

// Runs `seconds` of wall time: each stream delivers (with jitter), and every 10 ms the capture
// loop takes every ready block.
Take run(StreamMixer& m, std::vector<SimStream>& streams, long seconds, std::vector<CounterCheck*> checks,
         long first_ms = 0) {
    const Time t0{};
    Take take;
    std::vector<long> next(streams.size());
    for (std::size_t i = 0; i < streams.size(); ++i) next[i] = first_ms + streams[i].jitter_ms();
    std::vector<long> due(streams.size(), first_ms);
    for (long ms = first_ms; ms < first_ms + seconds * 1000; ++ms) {
        for (std::size_t i = 0; i < streams.size(); ++i)
            if (ms >= next[i]) {
                streams[i].deliver(m, due[i], t0 + std::chrono::milliseconds(ms));
                due[i] += 10;
                next[i] = due[i] + streams[i].jitter_ms();
            }
        if (ms % 10 != 9) continue;
        const Time now = t0 + std::chrono::milliseconds(ms);
        while (m.block_ready(now)) {
            bool silent = false;
            const auto& block = m.take_block(now, silent);
            take.frames += m.block_frames();
            if (silent) ++take.silent_blocks;
            for (auto* c : checks) c->take(block);
        }
    }
    return take;
}

TEST(StreamMixer, ThreeHoursOfDriftingStreamsHaveNoHoleAndNoDroppedBlock) {
    StreamMixer m(rate, 2);
    m.start(Time{});
    std::vector<SimStream> streams{{1, 1 - 0.0005, 0, 0, 0, 7}, {2, 1 + 0.0003, 1, 0, 0, 11}};
    CounterCheck slow{0}, fast{1};
    const Take take = run(m, streams, 3 * 3600, {&slow, &fast});

    EXPECT_EQ(take.silent_blocks, 0u);
    EXPECT_EQ(slow.holes, 0u);
    EXPECT_EQ(fast.holes, 0u);
    EXPECT_EQ(slow.repeats + fast.repeats, 0u);
    EXPECT_EQ(slow.bigger_jumps + fast.bigger_jumps, 0u);
    // The slow stream sets the pace: nothing of it is dropped, and the take is as long as its
    // sound (not the wall clock's 3 h, 5.4 s more).
    EXPECT_EQ(slow.single_drops, 0u);
    EXPECT_LE(take.frames, streams[0].delivered);
    EXPECT_GE(take.frames + 3 * m.block_frames(), streams[0].delivered);
    // The fast one is followed by single frames and keeps a cushion of 100–200 ms.
    const double fast_queued_ms =
        double(streams[1].delivered - take.frames - fast.single_drops) * 1000.0 / rate;
    EXPECT_GE(fast_queued_ms, 100 - 10);
    EXPECT_LE(fast_queued_ms, 200 + 10);
}

TEST(StreamMixer, SilenceFollowsTheClockOnlyWhenNoStreamDelivers) {
    StreamMixer m(rate, 2);
    m.start(Time{});
    EXPECT_FALSE(m.block_ready(Time{} + 150ms));  // streams may still be connecting
    std::vector<SimStream> none;
    const Take take = run(m, none, 2, {});
    EXPECT_EQ(take.silent_blocks * m.block_frames(), take.frames);
    EXPECT_NEAR(double(take.frames) / rate, 2.0, 0.02);
}

TEST(StreamMixer, APausedStreamDoesNotHoldTheOtherUp) {
    StreamMixer m(rate, 2);
    m.start(Time{});
    // The first stream's player is paused from 1 s to 1.5 s, the second goes on.
    std::vector<SimStream> streams{{1, 1.0, 0, 0, 0, 3, 1000, 1500, SimStream::Gap::paused}, {2, 1.0, 1, 0, 0, 5}};
    CounterCheck other{1};
    const Take take = run(m, streams, 4, {&other});
    expect_whole(other);
    EXPECT_EQ(take.silent_blocks, 0u);
    EXPECT_NEAR(double(take.frames) / rate, 4.0, 0.05);
}

// PipeWire now and then hands one stream's sound over a few hundred milliseconds late, all at
// once: the mixer waits for it, and neither stream has a hole or a skipped frame.
TEST(StreamMixer, ALateStreamHoldsTheOtherUpAndBothStayWhole) {
    StreamMixer m(rate, 2);
    m.start(Time{});
    std::vector<SimStream> streams{{1, 1.0, 0, 0, 0, 3, 1000, 1400, SimStream::Gap::late}, {2, 1.0, 1, 0, 0, 5}};
    CounterCheck late{0}, other{1};
    const Take take = run(m, streams, 4, {&late, &other});
    expect_whole(late);
    expect_whole(other);
    EXPECT_NEAR(double(take.frames) / rate, 4.0, 0.05);
}

// When the whole machine stalls, every stream's sound comes late and at once: nothing of it
// was lost, so the mixer waits for it instead of filling the stall with silence.
TEST(StreamMixer, StreamsLateTogetherStayWholeWithoutSilence) {
    StreamMixer m(rate, 2);
    m.start(Time{});
    std::vector<SimStream> streams{{1, 1.0, 0, 0, 0, 3, 1000, 1600, SimStream::Gap::late},
                                   {2, 1.0, 1, 0, 0, 5, 1000, 1600, SimStream::Gap::late}};
    CounterCheck first{0}, second{1};
    const Take take = run(m, streams, 4, {&first, &second});
    expect_whole(first);
    expect_whole(second);
    EXPECT_EQ(take.silent_blocks, 0u);
    EXPECT_NEAR(double(take.frames) / rate, 4.0, 0.05);
}

// A stream that neither delivers nor is paused (its player stopped writing) holds the others
// up for a second at most; what they delivered meanwhile goes out then, whole.
TEST(StreamMixer, AStreamSilentPastTheLimitStopsHoldingTheOtherUp) {
    StreamMixer m(rate, 2);
    m.start(Time{});
    std::vector<SimStream> streams{{1, 1.0, 0, 0, 0, 3, 1000, 4000}, {2, 1.0, 1, 0, 0, 5}};
    CounterCheck other{1};
    const Take take = run(m, streams, 4, {&other});
    expect_whole(other);
    EXPECT_EQ(take.silent_blocks, 0u);
    EXPECT_NEAR(double(take.frames) / rate, 4.0, 0.05);
}

// A stream that joins sounds now: it is lined up with the end of what the others hold, not
// with their oldest sound (a marker tone would come out early by the others' cushion).
TEST(StreamMixer, AJoiningStreamIsLinedUpWithTheEndOfTheOthersSound) {
    StreamMixer m(rate, 2);
    m.start(Time{});
    const std::size_t block = m.block_frames();
    std::vector<std::int16_t> held(20 * block * 2, 0);
    for (std::size_t f = 0; f < 20 * block; ++f) held[f * 2] = 1;
    m.push(1, held.data(), 20 * block, Time{});
    bool silent = false;
    for (int b = 0; b < 5; ++b) m.take_block(Time{}, silent);  // 15 blocks of stream 1 still held
    std::vector<std::int16_t> joined(block * 2, 0);
    for (std::size_t f = 0; f < block; ++f) joined[f * 2 + 1] = 7;
    m.push(2, joined.data(), block, Time{} + 1ms);
    std::vector<int> joined_blocks;
    for (int b = 0; m.block_ready(Time{} + 2ms); ++b) {
        const auto& mixed = m.take_block(Time{} + 2ms, silent);
        if (mixed[1] == 7) joined_blocks.push_back(b);
    }
    EXPECT_EQ(joined_blocks, std::vector<int>{14});
}

TEST(StreamMixer, AnEndedStreamIsMixedToItsLastFrame) {
    StreamMixer m(rate, 2);
    m.start(Time{});
    std::vector<std::int16_t> s(661 * 2, 7);  // one and a half blocks
    m.push(1, s.data(), s.size() / 2, Time{});
    m.end(1);
    std::uint64_t sound = 0;
    const Time now = Time{} + 10ms;
    while (m.block_ready(now)) {
        bool silent = false;
        for (auto v : m.take_block(now, silent)) sound += v == 7;
    }
    EXPECT_EQ(sound, s.size());
    EXPECT_FALSE(m.has_stream(1));
}

}  // namespace
}  // namespace rec::audio
