/*
 * Holds record streams whose owner is done with them, so that a recording starting soon after can
 * take one over with the sound it has received. keep stores them with a deadline and starts a
 * drainer thread, which reads them about every 5 ms and closes expired and broken ones. take_over
 * gives a matching stream away, and flowing closes those of a source that another stream now
 * covers. The functions at the end forward to one Keeper, whose lock guards kept_ and draining_.
 */
#include "audio/pulse_handover.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

namespace rec::audio {
namespace {

using Clock = std::chrono::steady_clock;

struct KeptStream {
    std::shared_ptr<PulseConnection> connection;
    std::unique_ptr<PulseRecordStream> stream;
    // Set 3 seconds after the hand-over: a stream handed over at 10 s is closed in the first
    // drainer round from 13 s on.
    Clock::time_point until;
    std::deque<KeptPacket> received;
};

bool is_ready(const KeptStream& k) { return pa_stream_get_state(k.stream->get()) == PA_STREAM_READY; }

// One drainer thread runs while streams are kept; it ends when the last one is closed. The
// keeper lives for the whole program (never destroyed), so a drainer still running at exit
// touches nothing that static destruction has freed. Every use of a kept stream or its
// connection happens under the keeper's lock.
class Keeper {
public:
    static Keeper& instance() {
        static Keeper* keeper = new Keeper();
        return *keeper;
    }

    void keep(std::shared_ptr<PulseConnection> c, std::vector<std::unique_ptr<PulseRecordStream>> streams) {
        const auto until = Clock::now() + hand_over_linger;
        std::lock_guard<std::mutex> l(mutex_);
        for (auto& s : streams)
            if (s && !s->broken()) kept_.push_back(KeptStream{c, std::move(s), until, {}});
        // draining_ and kept_ change under the same lock, so a stream can't be added while the old
        // drainer is ending and be left without one.
        if (!kept_.empty() && !draining_) {
            draining_ = true;
            std::thread([this] { drain(); }).detach();
        }
    }

    // Reads once more before matching, so that waiting data goes along. Packets stamped before
    // `since` are cut from the front: with a start at 12.000 s, one stamped 11.995 goes and one
    // stamped 12.005 stays.
    std::optional<TakenOverStream> take_over(const std::string& source, std::uint32_t monitored,
                                             const pa_sample_spec& spec, Clock::time_point since) {
        std::lock_guard<std::mutex> l(mutex_);
        read_all();
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            pa_stream* s = it->stream->get();
            // Received bytes are handed on unconverted, hence the exact match of format. The ready
            // check comes first because the device name is known only then.
            if (!is_ready(*it) || !pa_sample_spec_equal(pa_stream_get_sample_spec(s), &spec)) continue;
            const char* name = pa_stream_get_device_name(s);
            if (!source.empty() && (!name || source != name)) continue;
            if (pa_stream_get_monitor_stream(s) != monitored) continue;
            TakenOverStream t{std::move(it->connection), std::move(it->stream), std::move(it->received)};
            kept_.erase(it);
            while (!t.received.empty() && t.received.front().arrived < since) t.received.pop_front();
            return t;
        }
        return std::nullopt;
    }

    // Closing touches the streams' connections, which the drainer runs: under the lock.
    void flowing(std::uint32_t source_index) {
        std::lock_guard<std::mutex> l(mutex_);
        // A stream still connecting is spared, since its source index isn't known yet.
        std::erase_if(kept_, [&](const KeptStream& k) {
            return is_ready(k) && pa_stream_get_device_index(k.stream->get()) == source_index;
        });
    }

    std::size_t count() {
        std::lock_guard<std::mutex> l(mutex_);
        return kept_.size();
    }

private:
    // Runs each connection once and keeps what its streams received, no more than the linger
    // time's worth.
    void read_all() {
        // The caller must hold the lock. Streams may share a connection, so each connection is
        // listed once.
        std::vector<PulseConnection*> run;
        for (auto& k : kept_)
            if (std::find(run.begin(), run.end(), k.connection.get()) == run.end()) run.push_back(k.connection.get());
        for (auto* c : run) c->iterate(std::chrono::microseconds(0));
        const auto now = Clock::now();
        for (auto& k : kept_) {
            for (;;) {
                auto size = k.stream->next_packet_size();
                if (!size || size.value() == 0) break;
                auto packet = k.stream->get_buffer();
                if (!packet) break;
                const std::size_t bytes = std::size_t(packet->frames) * pa_frame_size(pa_stream_get_sample_spec(k.stream->get()));
                KeptPacket p{now, {}, 0};
                // The bytes are copied before release_buffer gives the packet back. Without data
                // only the size is kept: 441 frames of 4 bytes make a hole of 1764.
                if (packet->data)
                    p.bytes.assign(packet->data, packet->data + bytes);
                else
                    p.hole_bytes = bytes;
                k.received.push_back(std::move(p));
                if (!k.stream->release_buffer()) break;
            }
            while (!k.received.empty() && now - k.received.front().arrived > hand_over_linger) k.received.pop_front();
        }
    }

    void drain() {
        for (;;) {
            {
                // The lock ends with this block, so other threads get in during the sleep.
                std::lock_guard<std::mutex> l(mutex_);
                const auto now = Clock::now();
                std::erase_if(kept_, [&](const KeptStream& k) { return now >= k.until || k.stream->broken(); });
                if (kept_.empty()) {
                    draining_ = false;
                    return;
                }
                read_all();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::mutex mutex_;
    std::vector<KeptStream> kept_;
    bool draining_ = false;
};

}  // namespace

void hand_over_streams(std::shared_ptr<PulseConnection> connection,
                       std::vector<std::unique_ptr<PulseRecordStream>> streams) {
    Keeper::instance().keep(std::move(connection), std::move(streams));
}

std::optional<TakenOverStream> take_over_stream(const std::string& source, std::uint32_t monitored,
                                                const pa_sample_spec& spec, Clock::time_point since) {
    return Keeper::instance().take_over(source, monitored, spec, since);
}

void stream_flowing(std::uint32_t source_index) {
    if (source_index != PA_INVALID_INDEX) Keeper::instance().flowing(source_index);
}

std::size_t streams_kept_open() { return Keeper::instance().count(); }

}  // namespace rec::audio
