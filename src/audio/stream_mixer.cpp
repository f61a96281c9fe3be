#include "audio/stream_mixer.hpp"

#include <algorithm>

namespace rec::audio {

namespace {
std::uint64_t frames_in(std::chrono::steady_clock::duration d, std::uint32_t rate) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    return us <= 0 ? 0 : static_cast<std::uint64_t>(us) * rate / 1'000'000;
}
}  // namespace

void StreamMixer::Queue::drop_front(std::size_t n) {
    head += n;
    // Compact now and then, so that the buffer does not grow with the take.
    if (head == samples.size()) {
        samples.clear();
        head = 0;
    } else if (head > 65536 && head > samples.size() / 2) {
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
    }
}

StreamMixer::StreamMixer(std::uint32_t rate, std::uint32_t channels)
    : rate_(rate), channels_(channels), block_frames_(rate / 100) {}

void StreamMixer::start(TimePoint now) {
    for (auto& [id, q] : streams_) {
        q.samples.clear();
        q.head = 0;
        q.trimming = false;
    }
    std::erase_if(streams_, [](const auto& s) { return s.second.ended; });
    last_delivery_ = now;
    filling_ = false;
}

void StreamMixer::push(std::uint32_t stream, const std::int16_t* samples, std::size_t frames, TimePoint now) {
    Queue& q = streams_[stream];
    if (!live(q, now) && q.frames(channels_) == 0) {
        // A stream that joins (a new sink-input, a player resumed) sounds now, that is after what
        // the live streams still hold: it starts with silence up to the shortest of them (streams
        // that start together differ by less than a block, and stay as they are).
        std::size_t shortest = SIZE_MAX;
        for (const auto& [id, other] : streams_)
            if (id != stream && live(other, now)) shortest = std::min(shortest, other.frames(channels_));
        if (shortest != SIZE_MAX && shortest > frames + block_frames_)
            q.samples.insert(q.samples.end(), (shortest - frames) * channels_, 0);
    }
    q.ended = false;
    q.pushed = true;
    q.last_push = now;
    const std::size_t n = frames * channels_;
    if (samples)
        q.samples.insert(q.samples.end(), samples, samples + n);
    else
        q.samples.insert(q.samples.end(), n, 0);
    last_delivery_ = now;
    filling_ = false;
}

void StreamMixer::end(std::uint32_t stream) {
    auto it = streams_.find(stream);
    if (it == streams_.end()) return;
    if (it->second.frames(channels_) == 0)
        streams_.erase(it);
    else
        it->second.ended = true;
}

void StreamMixer::set_corked(std::uint32_t stream, bool corked) { streams_[stream].corked = corked; }

bool StreamMixer::any_live(TimePoint now) const {
    return std::any_of(streams_.begin(), streams_.end(), [&](const auto& s) { return live(s.second, now); });
}

bool StreamMixer::any_held() const {
    return std::any_of(streams_.begin(), streams_.end(), [&](const auto& s) { return s.second.frames(channels_) > 0; });
}

// Silence follows the clock from the last delivery on, once nothing has come for silence_after.
std::uint64_t StreamMixer::silence_due(TimePoint now) const {
    if (now - last_delivery_ < silence_after) return 0;
    const TimePoint from = filling_ ? silence_from_ : last_delivery_;
    const std::uint64_t done = filling_ ? silence_frames_ : 0;
    const std::uint64_t due = frames_in(now - from, rate_);
    return due > done ? due - done : 0;
}

bool StreamMixer::block_ready(TimePoint now) const {
    if (any_live(now)) {
        for (const auto& [id, q] : streams_)
            if (live(q, now) && q.frames(channels_) < block_frames_) return false;
        return true;
    }
    // Nothing live: what stalled or ended streams still hold goes out first, then silence.
    return any_held() || silence_due(now) >= block_frames_;
}

const std::vector<std::int16_t>& StreamMixer::take_block(TimePoint now, bool& silent) {
    const std::size_t block_samples = std::size_t(block_frames_) * channels_;
    std::vector<std::int32_t> sum(block_samples, 0);
    silent = true;
    const bool gated = any_live(now);
    if (gated || any_held()) {
        // How far the slowest live stream lags: the others are measured against it.
        std::size_t slowest = SIZE_MAX;
        for (const auto& [id, q] : streams_)
            if (live(q, now)) slowest = std::min(slowest, q.frames(channels_));
        const std::size_t low = frames_in(cushion_low, rate_), high = frames_in(cushion_high, rate_);
        for (auto& [id, q] : streams_) {
            bool trim = false;
            if (gated && live(q, now)) {
                // Every live stream gives a whole block, so how far it is ahead stays as it is.
                const std::size_t ahead = q.frames(channels_) - slowest;
                if (ahead > high) q.trimming = true;
                if (ahead <= low) q.trimming = false;
                trim = q.trimming;
            }
            const std::size_t n = std::min<std::size_t>(q.frames(channels_), block_frames_) * channels_;
            for (std::size_t i = 0; i < n; ++i) sum[i] += q.samples[q.head + i];
            if (n > 0) silent = false;
            q.drop_front(n);
            if (trim && q.frames(channels_) > 0) q.drop_front(channels_);  // one frame
        }
        std::erase_if(streams_, [&](const auto& s) { return s.second.ended && s.second.frames(channels_) == 0; });
        filling_ = false;
    } else {
        if (!filling_) {
            filling_ = true;
            silence_from_ = last_delivery_;
            silence_frames_ = 0;
        }
        silence_frames_ += block_frames_;
    }
    block_.resize(block_samples);
    for (std::size_t i = 0; i < block_samples; ++i)
        block_[i] = static_cast<std::int16_t>(std::clamp(sum[i], -32768, 32767));
    return block_;
}

}  // namespace rec::audio
