#include "audio/pipewire_capture.hpp"

#include <mutex>
#include <thread>
#include <vector>

namespace rec::audio {
namespace {

using Clock = std::chrono::steady_clock;

bool same_format(const PwStreamSetup& a, const PwStreamSetup& b) {
    return a.rate == b.rate && a.channels == b.channels && a.is_float == b.is_float;
}

// Kept captures are closed by one sweeper thread, which ends with the last of them. The keeper
// lives for the whole program (never destroyed), so a sweeper still running at exit touches
// nothing that static destruction has freed.
class Keeper {
public:
    static Keeper& instance() {
        static Keeper* keeper = new Keeper();
        return *keeper;
    }

    void keep(std::string key, std::unique_ptr<PwCapture> capture) {
        std::lock_guard<std::mutex> l(mutex_);
        kept_.push_back(Kept{std::move(key), std::move(capture), Clock::now() + pipewire_hand_over_linger});
        if (!sweeping_) {
            sweeping_ = true;
            std::thread([this] { sweep(); }).detach();
        }
    }

    std::unique_ptr<PwCapture> take(const std::string& key, const PwStreamSetup& setup) {
        std::lock_guard<std::mutex> l(mutex_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->key != key || !same_format(it->capture->stream().setup(), setup) || it->capture->stream().broken())
                continue;
            auto capture = std::move(it->capture);
            kept_.erase(it);
            return capture;
        }
        return nullptr;
    }

    std::size_t count() {
        std::lock_guard<std::mutex> l(mutex_);
        return kept_.size();
    }

private:
    struct Kept {
        std::string key;
        std::unique_ptr<PwCapture> capture;
        Clock::time_point until;
    };

    void sweep() {
        for (;;) {
            std::vector<Kept> ended;
            {
                std::lock_guard<std::mutex> l(mutex_);
                const auto now = Clock::now();
                for (auto it = kept_.begin(); it != kept_.end();) {
                    if (now >= it->until || it->capture->stream().broken()) {
                        ended.push_back(std::move(*it));
                        it = kept_.erase(it);
                    } else {
                        ++it;
                    }
                }
                if (kept_.empty()) sweeping_ = false;
            }
            ended.clear();  // closing takes the captures' own loops: outside the keeper's lock
            {
                std::lock_guard<std::mutex> l(mutex_);
                if (!sweeping_) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    std::mutex mutex_;
    std::vector<Kept> kept_;
    bool sweeping_ = false;
};

}  // namespace

void hand_over_capture(std::string key, std::unique_ptr<PwCapture> capture) {
    if (capture && !capture->stream().broken()) Keeper::instance().keep(std::move(key), std::move(capture));
}

std::unique_ptr<PwCapture> take_over_capture(const std::string& key, const PwStreamSetup& setup, Clock::time_point since) {
    auto capture = Keeper::instance().take(key, setup);
    if (capture) capture->stream().drop_before(since);
    return capture;
}

std::size_t captures_kept_open() { return Keeper::instance().count(); }

PwCaptureClient::PwCaptureClient(std::string key, StreamFormat mix_format, PwStreamSetup setup, Open open)
    : key_(std::move(key)), mix_format_(mix_format), setup_(std::move(setup)), open_(std::move(open)) {}

PwCaptureClient::~PwCaptureClient() {
    if (capture_ && hand_over_) hand_over_capture(key_, std::move(capture_));
}

Result<void> PwCaptureClient::initialize(const StreamFormat& format, StreamFlags flags, std::int64_t) {
    if (capture_) return Error("the stream is already initialised");
    const bool is_float = format.format_tag == format_tag_ieee_float ||
                          (format.format_tag == format_tag_extensible && format.float_subformat);
    if (!(is_float && format.bits_per_sample == 32) && !(!is_float && format.bits_per_sample == 16))
        return Error("the stream format is not supported");
    if (format.channels == 0 || format.channels > 64 || format.sample_rate == 0 || format.sample_rate > 768000)
        return Error("the stream format is not supported");
    setup_.rate = format.sample_rate;
    setup_.channels = format.channels;
    setup_.is_float = is_float;
    hand_over_ = flags.hand_over;
    if (flags.take_over_since) capture_ = take_over_capture(key_, setup_, *flags.take_over_since);
    if (capture_) return {};
    auto opened = open_(setup_);
    if (!opened) return std::move(opened).error();
    capture_ = std::move(opened).value();
    return {};
}

Result<CaptureClient*> PwCaptureClient::capture_client() {
    if (!capture_) return Error("the stream is not initialised");
    return static_cast<CaptureClient*>(this);
}

// The stream flows from its connection on: a recording holds what arrived since.
Result<void> PwCaptureClient::start() {
    if (!capture_) return Error("the stream is not initialised");
    return capture_->stream().set_active(true);
}

// A capture to be handed over keeps flowing.
Result<void> PwCaptureClient::stop() {
    if (!capture_) return Error("the stream is not initialised");
    return hand_over_ ? Result<void>() : capture_->stream().set_active(false);
}

// What the ring holds is read before a broken stream reports its end.
Result<std::uint32_t> PwCaptureClient::next_packet_size() {
    PwCaptureStream& s = capture_->stream();
    if (const std::uint32_t n = s.readable_frames(); n > 0) return n;
    if (auto e = s.broken()) return *e;
    return 0u;
}

Result<Packet> PwCaptureClient::get_buffer() {
    PwCaptureStream& s = capture_->stream();
    Packet p;
    p.frames = s.readable_frames();
    p.data = s.read_pointer();
    return p;
}

Result<void> PwCaptureClient::release_buffer(std::uint32_t frames) {
    capture_->stream().consume(frames);
    return {};
}

// The graph hands over a block per cycle (the 50 ms asked for, or less): polling every
// `duration` in between would only find nothing. So the pass waits for the next block, at
// most a cycle of the latency asked for beyond the pass's own pause.
void PwCaptureClient::wait(std::chrono::milliseconds duration) {
    capture_->stream().wait_readable(duration + pipewire_node_latency);
}

// The sound of a graph cycle reaches us at the cycle's end: a cycle that began at the moment
// or later brings everything played up to it. Bounded, for a stream that no longer flows (an
// idle device) and for a busy machine that runs the graph late.
void PwCaptureClient::wait_delivered(Clock::time_point moment) {
    PwCaptureStream& s = capture_->stream();
    const auto deadline = Clock::now() + pipewire_stop_wait;
    while (s.newest_cycle() < moment && !s.broken() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace rec::audio
