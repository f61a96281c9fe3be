#include "audio/pulse_handover.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

namespace rec::audio {
namespace {

struct KeptStream {
    std::shared_ptr<PulseConnection> connection;
    std::unique_ptr<PulseRecordStream> stream;
    std::chrono::steady_clock::time_point until;
};

// One drainer thread runs while streams are kept; it ends when the last one is closed. The
// keeper lives for the whole program (never destroyed), so a drainer still running at exit
// touches nothing that static destruction has freed.
class Keeper {
public:
    static Keeper& instance() {
        static Keeper* keeper = new Keeper();
        return *keeper;
    }

    void keep(std::shared_ptr<PulseConnection> c, std::vector<std::unique_ptr<PulseRecordStream>> streams) {
        const auto until = std::chrono::steady_clock::now() + hand_over_linger;
        std::lock_guard<std::mutex> l(mutex_);
        for (auto& s : streams)
            if (s && !s->broken()) kept_.push_back(KeptStream{c, std::move(s), until});
        if (!kept_.empty() && !draining_) {
            draining_ = true;
            std::thread([this] { drain(); }).detach();
        }
    }

    // Closing touches the streams' connections, which the drainer runs: under the lock.
    void flowing(std::uint32_t source_index) {
        std::lock_guard<std::mutex> l(mutex_);
        std::erase_if(kept_, [&](const KeptStream& k) {
            return pa_stream_get_state(k.stream->get()) == PA_STREAM_READY &&
                   pa_stream_get_device_index(k.stream->get()) == source_index;
        });
    }

    std::size_t count() {
        std::lock_guard<std::mutex> l(mutex_);
        return kept_.size();
    }

private:
    void drain() {
        for (;;) {
            {
                std::lock_guard<std::mutex> l(mutex_);
                const auto now = std::chrono::steady_clock::now();
                std::erase_if(kept_, [&](const KeptStream& k) { return now >= k.until || k.stream->broken(); });
                if (kept_.empty()) {
                    draining_ = false;
                    return;
                }
                std::vector<PulseConnection*> run;
                for (auto& k : kept_)
                    if (std::find(run.begin(), run.end(), k.connection.get()) == run.end())
                        run.push_back(k.connection.get());
                for (auto* c : run) c->iterate(std::chrono::microseconds(0));
                for (auto& k : kept_) {
                    auto size = k.stream->next_packet_size();
                    while (size && size.value() > 0 && k.stream->release_buffer()) size = k.stream->next_packet_size();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

void stream_flowing(std::uint32_t source_index) {
    if (source_index != PA_INVALID_INDEX) Keeper::instance().flowing(source_index);
}

std::size_t streams_kept_open() { return Keeper::instance().count(); }

}  // namespace rec::audio
