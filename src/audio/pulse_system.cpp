// The audio layer on PulseAudio: the enumerator is a connection to the server, endpoints are
// sinks (render) and sources that are not monitors (capture), a sink's audio sessions are
// its sink-inputs, and a capture client is a record stream on a source or a sink's monitor.
#include "audio/audio_layer.hpp"
#include "audio/pulse_app_loopback.hpp"
#include "audio/pulse_connection.hpp"
#include "audio/pulse_devices.hpp"
#include "audio/pulse_handover.hpp"
#include "audio/pulse_stream.hpp"
#include "audio/sound_server.hpp"

namespace rec::audio {
namespace {

// A snapshot of one sink-input, taken when the sessions were listed: a stream paused or renamed
// later shows only in a new listing.
class PulseSession final : public AudioSession {
public:
    explicit PulseSession(PulseSinkInput input) : input_(std::move(input)) {}
    // Event sounds stand for the system sounds.
    Result<bool> is_system_sounds() override { return input_.media_role == "event"; }
    // 0 stands for a sink-input that gave no process id.
    Result<std::uint32_t> process_id() override { return input_.pid.value_or(0); }
    Result<bool> is_active() override { return !input_.corked; }
    Result<std::string> display_name() override {
        if (!input_.app_name) return Error("the stream has no application name");
        return *input_.app_name;
    }

private:
    PulseSinkInput input_;
};

// The sink-inputs of one sink as they were at the listing. Each session gets its own copy of its
// entry, so it stays usable after this enumerator is gone.
class PulseSessions final : public SessionEnumerator {
public:
    explicit PulseSessions(std::vector<PulseSinkInput> inputs) : inputs_(std::move(inputs)) {}
    Result<std::uint32_t> count() override { return static_cast<std::uint32_t>(inputs_.size()); }
    Result<std::unique_ptr<AudioSession>> session(std::uint32_t i) override {
        if (i >= inputs_.size()) return Error(pa_strerror(PA_ERR_INVALID));
        return std::unique_ptr<AudioSession>(std::make_unique<PulseSession>(inputs_[i]));
    }

private:
    std::vector<PulseSinkInput> inputs_;
};

// A record stream on a source, or on a sink's monitor for loopback.
class PulseEndpointClient final : public AudioClient, public CaptureClient {
public:
    PulseEndpointClient(std::shared_ptr<PulseConnection> c, PulseDevice device)
        : connection_(std::move(c)), device_(std::move(device)) {}
    // With hand_over the live stream is passed on together with the connection instead of being
    // disconnected. Otherwise the members' own destructors end it, and the stream's share of the
    // connection keeps that alive until the stream is released.
    ~PulseEndpointClient() override {
        if (stream_ && hand_over_) {
            std::vector<std::unique_ptr<PulseRecordStream>> streams;
            streams.push_back(std::move(stream_));
            hand_over_streams(std::move(connection_), std::move(streams));
        }
    }

    // Offers 32-bit float at the device's own rate and channel count, whatever its sample format
    // is; the server converts the samples for a record stream.
    Result<StreamFormat> mix_format() override {
        StreamFormat f;
        f.format_tag = format_tag_ieee_float;
        f.channels = device_.spec.channels;
        f.sample_rate = device_.spec.rate;
        f.bits_per_sample = 32;
        return f;
    }

    Result<void> initialize(const StreamFormat& format, StreamFlags flags,
                            std::int64_t buffer_duration_100ns) override {
        if (stream_) return Error(pa_strerror(PA_ERR_EXIST));
        // Loopback goes with a sink and plain capture with a source; either mismatch is refused.
        if (flags.loopback != device_.is_sink) return Error(pa_strerror(PA_ERR_NOTSUPPORTED));
        hand_over_ = flags.hand_over;
        const auto spec = sample_spec_of(format);
        if (!spec) return Error(pa_strerror(PA_ERR_INVALID));
        pa_channel_map map = device_.map;
        // The device's channel map fits only an equal channel count. For another count the default
        // layout is used, and where PulseAudio defines none for that count, the extended form
        // fills the rest with auxiliary channels.
        if (map.channels != spec->channels &&
            !pa_channel_map_init_auto(&map, spec->channels, PA_CHANNEL_MAP_DEFAULT))
            pa_channel_map_init_extend(&map, spec->channels, PA_CHANNEL_MAP_DEFAULT);
        const std::string& source = device_.is_sink ? device_.monitor_source : device_.name;
        if (flags.take_over_since) {
            // A stream that is taken over is already connected, so creation, connecting and the
            // wait for readiness are all skipped. What it had received goes to kept_, which the
            // packet calls empty before they turn to the stream.
            if (auto taken = take_over_stream(source, PA_INVALID_INDEX, *spec, *flags.take_over_since)) {
                stream_ = std::move(taken->stream);
                kept_ = std::move(taken->received);
                return {};
            }
        }
        pa_stream* s = pa_stream_new(connection_->context(), "Recording", &*spec, &map);
        if (!s) return connection_->error();
        // Wrapped before connecting, so that the wrapper owns the reference and releases it on the
        // error path too.
        stream_ = std::make_unique<PulseRecordStream>(connection_, s);
        // The duration comes in units of 100 ns: 10,000,000 becomes 1,000,000 microseconds, that
        // is 1 s, which capture_buffer_attr then raises to its minimum of 2 s.
        const pa_buffer_attr attr =
            capture_buffer_attr(*spec, std::chrono::microseconds(buffer_duration_100ns / 10));
        // A removed device ends the stream instead of moving it to another device.
        const auto stream_flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                                 PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(s, source.c_str(), &attr, stream_flags) < 0)
            return connection_->error();
        return stream_->wait_ready();
    }

    // This object is both interfaces, so the returned pointer is not owned by the caller and lasts
    // only as long as the client.
    Result<CaptureClient*> capture_client() override {
        if (!stream_) return Error(pa_strerror(PA_ERR_BADSTATE));
        return static_cast<CaptureClient*>(this);
    }
    Result<void> start() override { return stream_ ? stream_->cork(false) : Error(pa_strerror(PA_ERR_BADSTATE)); }
    // A stream to be handed over keeps flowing: a corked one would not hold the latency down.
    Result<void> stop() override {
        if (!stream_) return Error(pa_strerror(PA_ERR_BADSTATE));
        return hand_over_ ? Result<void>() : stream_->cork(true);
    }

    // What a taken-over stream received before this client had it comes first.
    Result<std::uint32_t> next_packet_size() override {
        // The size is in frames: a kept packet of 1920 bytes with 4-byte frames counts as 480.
        if (!kept_.empty()) return static_cast<std::uint32_t>(kept_bytes(kept_.front()) / frame_bytes());
        auto size = stream_->next_packet_size();
        // Reported once, at the first sound that comes from the stream itself: kept packets return
        // above and do not count, nor does an empty poll.
        if (size && size.value() > 0 && !delivered_) {
            delivered_ = true;
            stream_flowing(pa_stream_get_device_index(stream_->get()));
        }
        return size;
    }
    // Hands out the front packet without removing it. For a kept packet the data points into
    // kept_, so it is valid only until release_buffer pops that entry.
    Result<Packet> get_buffer() override {
        if (kept_.empty()) return stream_->get_buffer();
        const KeptPacket& k = kept_.front();
        Packet p;
        p.frames = static_cast<std::uint32_t>(kept_bytes(k) / frame_bytes());
        p.data = k.bytes.empty() ? nullptr : k.bytes.data();
        p.silent = k.bytes.empty();
        return p;
    }
    // Must follow the get_buffer it belongs to, with kept_ unchanged in between, so that both act
    // on the same packet. The frame count is ignored: a packet is released whole. A kept one is no
    // longer the server's, so nothing is dropped from the stream for it.
    Result<void> release_buffer(std::uint32_t) override {
        if (kept_.empty()) return stream_->release_buffer();
        kept_.pop_front();
        return {};
    }
    // A taken-over stream lives on the connection it came with. A pass polls every `duration`,
    // so that a recording sees its stop at once: the server sends the sound in fragments of
    // 50 ms, and the take ends with what has come when the stop is seen.
    void wait(std::chrono::milliseconds duration) override { stream_->connection().run_for(duration); }
    // The monitor waits for the next fragment instead (or for the stream to break), at most a
    // fragment beyond the pass's own pause: polling in between would only find nothing.
    void wait_for_block(std::chrono::milliseconds duration) override {
        // Kept packets can be read at once, and waiting would only delay them.
        if (!kept_.empty()) return;
        pa_stream* s = stream_->get();
        // A failed size query returns all ones, which is not 0 either, so it ends the wait as
        // well. With a pause of 10 ms the limit is 60 ms.
        stream_->connection().run_until(
            [&] { return pa_stream_readable_size(s) != 0 || stream_->broken(); }, duration + capture_fragment);
    }

private:
    std::shared_ptr<PulseConnection> connection_;
    PulseDevice device_;
    std::unique_ptr<PulseRecordStream> stream_;
    // Read from the stream, so it needs an initialize() that has set stream_.
    std::size_t frame_bytes() const { return pa_frame_size(pa_stream_get_sample_spec(stream_->get())); }
    // An empty byte vector marks a hole, whose length is then in hole_bytes; the packet calls hand
    // it out as null data with a frame count.
    static std::size_t kept_bytes(const KeptPacket& k) { return k.bytes.empty() ? k.hole_bytes : k.bytes.size(); }

    bool hand_over_ = false;
    bool delivered_ = false;
    std::deque<KeptPacket> kept_;
};

// One device as it was when looked up, with a share of the enumerator's connection, so that it
// outlives the enumerator.
class PulseEndpoint final : public Endpoint {
public:
    PulseEndpoint(std::shared_ptr<PulseConnection> c, PulseDevice d)
        : connection_(std::move(c)), device_(std::move(d)) {}
    Result<std::string> id() override { return device_.name; }
    Result<std::string> friendly_name() override { return device_.description; }
    Result<std::unique_ptr<AudioClient>> activate_client() override {
        // The connection may have ended since the device was looked up; checking here gives the
        // caller the server's reason before a client exists.
        if (!connection_->ready()) return connection_->error_or("the sound server connection ended");
        return std::unique_ptr<AudioClient>(std::make_unique<PulseEndpointClient>(connection_, device_));
    }
    Result<std::unique_ptr<SessionEnumerator>> sessions() override {
        if (!device_.is_sink) return Error(pa_strerror(PA_ERR_NOTSUPPORTED));
        auto inputs = list_sink_inputs(*connection_);
        if (!inputs) return std::move(inputs).error();
        std::vector<PulseSinkInput> mine;
        // The server lists the sink-inputs of all sinks; only those playing on this one are its
        // sessions.
        for (auto& i : inputs.value())
            if (i.sink == device_.index) mine.push_back(std::move(i));
        return std::unique_ptr<SessionEnumerator>(std::make_unique<PulseSessions>(std::move(mine)));
    }

private:
    std::shared_ptr<PulseConnection> connection_;
    PulseDevice device_;
};

// A fixed list from the moment of the call: devices that come or go later do not shift its
// indexes.
class PulseEndpoints final : public EndpointCollection {
public:
    PulseEndpoints(std::shared_ptr<PulseConnection> c, std::vector<PulseDevice> d)
        : connection_(std::move(c)), devices_(std::move(d)) {}
    Result<std::uint32_t> count() override { return static_cast<std::uint32_t>(devices_.size()); }
    Result<std::unique_ptr<Endpoint>> item(std::uint32_t i) override {
        if (i >= devices_.size()) return Error(pa_strerror(PA_ERR_INVALID));
        return std::unique_ptr<Endpoint>(std::make_unique<PulseEndpoint>(connection_, devices_[i]));
    }

private:
    std::shared_ptr<PulseConnection> connection_;
    std::vector<PulseDevice> devices_;
};

// Holds the connection that its endpoints, and the clients they activate, go on sharing.
class PulseEnumerator final : public DeviceEnumerator {
public:
    explicit PulseEnumerator(std::shared_ptr<PulseConnection> c) : connection_(std::move(c)) {}

    Result<std::unique_ptr<Endpoint>> default_endpoint(Flow flow) override {
        auto name = default_device_name(*connection_, flow == Flow::render);
        if (!name) return std::move(name).error();
        // Looked up by name like a chosen device, so a default source that is a monitor is refused
        // here too.
        return open_endpoint(name.value(), flow);
    }

    Result<std::unique_ptr<EndpointCollection>> active_endpoints(Flow flow) override {
        auto devices = flow == Flow::render ? list_sinks(*connection_) : list_sources(*connection_);
        if (!devices) return std::move(devices).error();
        std::vector<PulseDevice> active;
        // The filter matters for sources, where the server lists each sink's monitor beside the
        // real inputs.
        for (auto& d : devices.value())
            if (!d.is_monitor) active.push_back(std::move(d));
        return std::unique_ptr<EndpointCollection>(std::make_unique<PulseEndpoints>(connection_, std::move(active)));
    }

    Result<std::unique_ptr<Endpoint>> open_endpoint(const std::string& id, Flow flow) override {
        const bool sink = flow == Flow::render;
        auto device = find_device(*connection_, id, sink);
        if (!device) return std::move(device).error();
        if (device->is_monitor) return Error(pa_strerror(PA_ERR_NOENTITY));  // monitors are not inputs
        return std::unique_ptr<Endpoint>(std::make_unique<PulseEndpoint>(connection_, device.value()));
    }

private:
    std::shared_ptr<PulseConnection> connection_;
};

class PulseAudioSystem final : public AudioSystem {
public:
    explicit PulseAudioSystem(std::shared_ptr<ProcessInfo> processes) : processes_(std::move(processes)) {}

    // Each enumerator gets a connection of its own, so after a lost server a new enumerator can
    // start afresh.
    Result<std::unique_ptr<DeviceEnumerator>> create_enumerator() override {
        auto c = PulseConnection::open();
        if (!c) return std::move(c).error();
        return std::unique_ptr<DeviceEnumerator>(std::make_unique<PulseEnumerator>(std::move(c).value()));
    }

    Result<std::unique_ptr<LoopbackActivation>> activate_process_loopback(std::uint32_t pid) override {
        return start_app_loopback(pid, processes_);
    }

private:
    std::shared_ptr<ProcessInfo> processes_;
};

}  // namespace

// Contacts no server yet: that happens when an enumerator or a loopback is asked for.
std::shared_ptr<AudioSystem> pulse_audio_system(std::shared_ptr<ProcessInfo> processes) {
    return std::make_shared<PulseAudioSystem>(std::move(processes));
}

}  // namespace rec::audio
