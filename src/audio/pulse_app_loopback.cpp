/*
 * Records what a process and its descendants play by giving each of their sink-inputs its own
 * stream and mixing the streams into blocks. The activation waits for the server connection, then
 * builds the client. initialize taps the inputs already present, and later events reach consider
 * through a lookup. After start, the reader repeats wait, next_packet_size, get_buffer and
 * release_buffer: wait runs the loops, next_packet_size moves stream data into the mixer, and
 * release_buffer drops ended streams. taps_ and the mixer have no lock, so one thread must make
 * all these calls.
 */
#include "audio/pulse_app_loopback.hpp"

#include <algorithm>
#include <map>

#include "audio/pulse_connection.hpp"
#include "audio/pulse_devices.hpp"
#include "audio/pulse_handover.hpp"
#include "audio/pulse_stream.hpp"
#include "audio/stream_mixer.hpp"

namespace rec::audio {
namespace {

// The mix has one fixed form, 16-bit stereo at 44100 Hz, so a frame is 2 * 2 = 4 bytes. Each
// stream asks the server for this form.
constexpr std::uint32_t rate = 44100;
constexpr std::uint32_t channels = 2;
constexpr std::int32_t activation_failed_code = static_cast<std::int32_t>(0x80004005);  // E_FAIL

// One sink-input's sound.
struct Tap {
    std::unique_ptr<PulseRecordStream> stream;
    bool delivered = false;
    std::deque<KeptPacket> kept;  // what a taken-over stream received since the recording began
};

class AppLoopbackClient final : public AudioClient, public CaptureClient {
public:
    AppLoopbackClient(std::shared_ptr<PulseConnection> c, std::uint32_t root, std::shared_ptr<ProcessInfo> p)
        : connection_(std::move(c)), root_(root), processes_(std::move(p)) {}

    // The event callback is removed first, since it holds a raw pointer to this object and could
    // start another lookup. Without hand_over_ the streams simply end with taps_.
    ~AppLoopbackClient() override {
        pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
        // A lookup still under way would call back into this client.
        for (pa_operation* op : lookups_) {
            // The list can include finished lookups, as they are pruned only when another event
            // comes; each entry still owns one reference to drop.
            pa_operation_cancel(op);
            pa_operation_unref(op);
        }
        if (!hand_over_) return;
        std::vector<std::unique_ptr<PulseRecordStream>> streams;
        for (auto& [index, tap] : taps_) streams.push_back(std::move(tap.stream));
        taps_.clear();
        hand_over_streams(std::move(connection_), std::move(streams));
    }

    Result<StreamFormat> mix_format() override { return fixed_format(); }

    // Succeeds once, and for the fixed format alone. The hand-over settings are stored before
    // inputs are listed because consider reads take_over_since_.
    Result<void> initialize(const StreamFormat& format, StreamFlags flags, std::int64_t) override {
        if (initialized_) return Error(pa_strerror(PA_ERR_EXIST));
        if (format != fixed_format()) return Error(pa_strerror(PA_ERR_NOTSUPPORTED));
        hand_over_ = flags.hand_over;
        take_over_since_ = flags.take_over_since;
        // Subscribing comes before listing: an input that appears between the two steps is then
        // seen twice rather than missed, and has_live_tap keeps it to one stream.
        pa_context_set_subscribe_callback(connection_->context(), &AppLoopbackClient::on_event, this);
        if (!connection_->finish(pa_context_subscribe(connection_->context(), PA_SUBSCRIPTION_MASK_SINK_INPUT,
                                                      nullptr, nullptr)))
            return connection_->error_or("the sound server did not answer");
        auto inputs = list_sink_inputs(*connection_);
        if (!inputs) return std::move(inputs).error();
        for (const auto& input : inputs.value()) consider(input);
        initialized_ = true;
        return {};
    }

    Result<CaptureClient*> capture_client() override {
        if (!initialized_) return Error(pa_strerror(PA_ERR_BADSTATE));
        return static_cast<CaptureClient*>(this);
    }
    Result<void> start() override {
        if (!initialized_) return Error(pa_strerror(PA_ERR_BADSTATE));
        // A repeated start leaves the mixer's start time alone; a start after stop sets it anew.
        if (!started_) {
            started_ = true;
            mixer_.start(std::chrono::steady_clock::now());
        }
        return {};
    }
    Result<void> stop() override {
        started_ = false;
        return {};
    }

    // Every stream is read before the mixer is asked: the sound, not the clock, says when a
    // block is ready.
    Result<std::uint32_t> next_packet_size() override {
        if (connection_->failed()) return connection_->error();
        if (!started_) return 0u;
        for (auto& [index, tap] : taps_) read_tap(index, tap);
        return mixer_.block_ready(std::chrono::steady_clock::now()) ? mixer_.block_frames() : 0u;
    }

    Result<Packet> get_buffer() override {
        bool silent = false;
        const auto& block = mixer_.take_block(std::chrono::steady_clock::now(), silent);
        Packet p;
        p.frames = mixer_.block_frames();
        p.data = reinterpret_cast<const std::uint8_t*>(block.data());
        p.silent = silent;
        return p;
    }

    Result<void> release_buffer(std::uint32_t) override {
        // A sink-input that ended drops only its own stream; what it delivered is still mixed.
        for (auto it = taps_.begin(); it != taps_.end();) {
            if (!it->second.stream->broken()) {
                ++it;
                continue;
            }
            mixer_.end(it->first);
            it = taps_.erase(it);
        }
        return {};
    }

    void wait(std::chrono::milliseconds duration) override {
        // Event and lookup callbacks run in here and may add or erase taps, so taps_ is walked
        // only afterwards.
        connection_->run_for(duration);
        // Streams taken over from a level monitor live on the monitor's connection.
        std::vector<PulseConnection*> others;
        for (auto& [index, tap] : taps_) {
            PulseConnection* c = &tap.stream->connection();
            if (c != connection_.get() && std::find(others.begin(), others.end(), c) == others.end()) others.push_back(c);
        }
        for (auto* c : others) c->iterate(std::chrono::microseconds(0));
    }

    static StreamFormat fixed_format() {
        return StreamFormat{format_tag_pcm, channels, rate, 16, false};
    }

private:
    // A new sink-input may belong to the tree; one that changed was paused or resumed, or moved
    // to another sink (which ends its monitor stream: it gets a new one).
    static void on_event(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* self) {
        auto* me = static_cast<AppLoopbackClient*>(self);
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
        if (kind != PA_SUBSCRIPTION_EVENT_NEW && kind != PA_SUBSCRIPTION_EVENT_CHANGE) return;
        // The event carries just an index, so the details need a second request. The answer is a
        // call with eol 0 and the info, then an end call; a negative eol reports an error, for
        // example when the input is already gone.
        auto cb = [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
            if (eol == 0 && info) static_cast<AppLoopbackClient*>(data)->consider(sink_input_from(*info));
        };
        std::erase_if(me->lookups_, [](pa_operation* op) {
            if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) return false;
            pa_operation_unref(op);
            return true;
        });
        if (pa_operation* op = pa_context_get_sink_input_info(c, index, cb, me)) me->lookups_.push_back(op);
    }

    // A tap whose stream broke counts as none, so an input moved to another sink is given a fresh
    // stream.
    bool has_live_tap(std::uint32_t index) const {
        auto it = taps_.find(index);
        return it != taps_.end() && !it->second.stream->broken();
    }

    // Runs for listed inputs and for each answered lookup, so it must bear repeats of one index.
    // An input without a process id can't be placed in the tree and is skipped.
    void consider(const PulseSinkInput& input) {
        if (!input.pid || !in_process_tree(*processes_, *input.pid, root_)) return;
        // A paused player's stream holds the others' sound up no longer.
        mixer_.set_corked(input.index, input.corked);
        // The corked state is updated before this return, because a pause of an input already
        // tapped arrives by this path.
        if (has_live_tap(input.index)) return;
        taps_.erase(input.index);
        const pa_sample_spec spec{PA_SAMPLE_S16LE, rate, channels};
        if (take_over_since_) {
            // The empty source name accepts any source, since the sink-input index already picks
            // the stream. What the stream received since the given time moves into kept, to be
            // mixed ahead of new packets.
            if (auto taken = take_over_stream("", input.index, spec, *take_over_since_)) {
                Tap tap;
                tap.stream = std::move(taken->stream);
                tap.kept = std::move(taken->received);
                taps_.emplace(input.index, std::move(tap));
                return;
            }
        }
        pa_stream* s = pa_stream_new(connection_->context(), "Application capture", &spec, nullptr);
        if (!s) return;
        Tap tap;
        tap.stream = std::make_unique<PulseRecordStream>(connection_, s);
        // Must come before the connect call, which fixes what the stream records.
        pa_stream_set_monitor_stream(s, input.index);
        const pa_buffer_attr attr = capture_buffer_attr(spec, std::chrono::milliseconds(500));
        // With a monitor stream set, the server records from that sink-input's sink.
        if (pa_stream_connect_record(s, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) < 0) return;
        // Stored only once the connect request went out; on failure the tap is dropped and a later
        // change event tries again.
        taps_.emplace(input.index, std::move(tap));
    }

    void read_tap(std::uint32_t index, Tap& tap) {
        if (started_) {
            // Older sound goes in before the live packets to keep the order. A hole is pushed as a
            // null pointer with its length: 1764 bytes / 4 = 441 frames, or 10 ms.
            for (const KeptPacket& k : tap.kept)
                mixer_.push(index, k.bytes.empty() ? nullptr : reinterpret_cast<const std::int16_t*>(k.bytes.data()),
                            (k.bytes.empty() ? k.hole_bytes : k.bytes.size()) / (2 * channels),
                            std::chrono::steady_clock::now());
            tap.kept.clear();
        }
        for (;;) {
            auto size = tap.stream->next_packet_size();
            if (!size || size.value() == 0) return;
            auto packet = tap.stream->get_buffer();
            if (!packet) return;
            // Kept streams on this source are closed at the first packet and no earlier, so that
            // they hold the sink at low latency until this stream delivers.
            if (!tap.delivered) {
                tap.delivered = true;
                stream_flowing(pa_stream_get_device_index(tap.stream->get()));
            }
            if (started_)
                mixer_.push(index, reinterpret_cast<const std::int16_t*>(packet->data), packet->frames,
                            std::chrono::steady_clock::now());
            if (!tap.stream->release_buffer()) return;
        }
    }

    std::shared_ptr<PulseConnection> connection_;
    std::uint32_t root_;
    std::shared_ptr<ProcessInfo> processes_;
    std::map<std::uint32_t, Tap> taps_;  // by sink-input index
    std::vector<pa_operation*> lookups_;  // sink-input lookups in flight
    bool initialized_ = false;
    bool hand_over_ = false;
    std::optional<std::chrono::steady_clock::time_point> take_over_since_;
    bool started_ = false;
    StreamMixer mixer_{rate, channels};
};

class PulseLoopbackActivation final : public LoopbackActivation {
public:
    PulseLoopbackActivation(std::shared_ptr<PulseConnection> c, std::uint32_t root, std::shared_ptr<ProcessInfo> p)
        : connection_(std::move(c)), root_(root), processes_(std::move(p)) {}

    bool wait_completed(std::chrono::milliseconds timeout) override {
        // The result of run_until is not used: it is false for a failed connection, which still
        // counts as completed and is reported by result.
        connection_->run_until([this] { return connection_->ready(); }, timeout);
        return completed();
    }

    Result<ActivationResult> result() override {
        if (!completed()) return Error(pa_strerror(PA_ERR_BADSTATE));
        ActivationResult r;
        if (connection_->failed()) {
            r.code = activation_failed_code;
            r.code_description = connection_->error().message();
            return r;
        }
        r.client = std::make_unique<AppLoopbackClient>(connection_, root_, processes_);
        return r;
    }

private:
    bool completed() const { return connection_->ready() || connection_->failed(); }

    std::shared_ptr<PulseConnection> connection_;
    std::uint32_t root_;
    std::shared_ptr<ProcessInfo> processes_;
};

}  // namespace

Result<std::unique_ptr<LoopbackActivation>> start_app_loopback(std::uint32_t root,
                                                               std::shared_ptr<ProcessInfo> processes) {
    auto c = PulseConnection::begin();
    if (!c) return std::move(c).error();
    return std::unique_ptr<LoopbackActivation>(
        std::make_unique<PulseLoopbackActivation>(std::move(c).value(), root, std::move(processes)));
}

}  // namespace rec::audio
