#include "recorder/capture_threads.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "recorder/loopback_activation.hpp"
#include "recorder/texts.hpp"

namespace rec {

using audio::AudioClient;
using audio::CaptureClient;
using audio::Flow;
using audio::StreamFlags;
using audio::StreamFormat;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t endpoint_buffer_100ns = 5'000'000;  // 500 ms
constexpr std::chrono::milliseconds pass_pause{10};
// The meter's ballistics count one update per 10 ms of sound, the packets' length on Windows;
// the sound server hands over fragments of 50 ms or more, so the sound of a pass feeds the meter
// once per 10 ms slice, and only a source that has delivered nothing for longer than a fragment
// counts as silent in the passes without packets (one update each).
constexpr std::uint32_t meter_slices_per_second = 100;
constexpr int quiet_passes = 10;

struct Peaks {
    float left = 0, right = 0;
};

// One sample as written (16 bits) and its level.
struct Converted {
    std::int16_t value = 0;
    float level = 0;
};

// Floats are clamped to [-1, 1] and rounded half away from zero; a NaN is written as 0 and has
// no level. Written without branches: the conversion runs for every sample of every take.
inline Converted from_float32(const std::uint8_t* p) {
    float x;
    std::memcpy(&x, p, 4);
    x = x == x ? std::min(std::max(x, -1.0f), 1.0f) : 0.0f;
    const double scaled = x * 32767.0f;
    return {static_cast<std::int16_t>(static_cast<int>(scaled + std::copysign(0.5, scaled))), std::fabs(x)};
}

inline Converted from_int16(const std::uint8_t* p) {
    const auto v = static_cast<std::int16_t>(std::uint16_t(p[0]) | (std::uint16_t(p[1]) << 8));
    return {v, std::fabs(static_cast<float>(v) / 32767.0f)};
}

// The upper 16 bits of a 24-bit sample; the lowest byte is dropped without rounding.
inline Converted from_int24(const std::uint8_t* p) {
    const auto v = static_cast<std::int16_t>(std::uint16_t(p[1]) | (std::uint16_t(p[2]) << 8));
    return {v, std::fabs(static_cast<float>(v) / 32767.0f)};
}

// Converts one sound-carrying run of frames into `out` and measures the peaks of channels 0 and 1
// (channel 0 twice for a mono source). Each channel has a loop of its own, free of per-sample
// tests.
template <Converted (*Convert)(const std::uint8_t*), std::size_t Width>
Peaks convert_packet(const std::uint8_t* data, std::uint32_t frames, std::uint16_t channels,
                     std::vector<std::int16_t>& out) {
    out.resize(std::size_t(frames) * channels);
    std::int16_t* dst = out.data();
    Peaks peaks;
    const std::size_t stride = channels;
    auto channel = [&](std::size_t c) {
        float peak = 0;
        for (std::size_t f = 0; f < frames; ++f) {
            const std::size_t i = f * stride + c;
            const Converted s = Convert(data + i * Width);
            dst[i] = s.value;
            peak = std::max(peak, s.level);
        }
        return peak;
    };
    peaks.left = channel(0);
    peaks.right = channels > 1 ? channel(1) : peaks.left;
    for (std::size_t c = 2; c < channels; ++c) (void)channel(c);
    return peaks;
}

using PacketConverter = Peaks (*)(const std::uint8_t*, std::uint32_t, std::uint16_t, std::vector<std::int16_t>&);

// The converter of a stream's sample format, chosen once per stream: 32 bits count as float
// whatever the tag. None for a width that cannot be read.
PacketConverter packet_converter(std::uint16_t bits, bool is_float) {
    if (is_float || bits == 32) return &convert_packet<from_float32, 4>;
    if (bits == 16) return &convert_packet<from_int16, 2>;
    if (bits == 24) return &convert_packet<from_int24, 3>;
    return nullptr;
}

Error unsupported_bits_error(std::uint16_t bits) {
    return Error(fill(texts::unsupported_bits, {std::to_string(bits)}));
}

// The meter hears the sound of each pass in slices of 10 ms, whatever the packets: the server
// hands over fragments of 50 ms and now and then splits one at a buffer's edge, and a sliver
// fed as an update of its own would let the peak fall at a steady tone. The remainder of a
// pass shorter than half a slice joins the slice before it; a pass with less than a slice
// feeds once.
class MeterSlices {
public:
    explicit MeterSlices(std::uint32_t slice) : slice_(slice) {}

    std::uint32_t room() const { return slice_ - open_frames_; }

    // `frames` (at most room()) of sound with these peaks.
    void add(Peaks p, std::uint32_t frames, LevelState& levels) {
        open_ = higher(open_, p);
        open_frames_ += frames;
        if (open_frames_ < slice_) return;
        if (done_) levels.update(done_->left, done_->right);
        done_ = open_;
        open_ = {};
        open_frames_ = 0;
    }

    void end_pass(LevelState& levels) {
        if (done_ && open_frames_ < slice_ / 2) {
            done_ = higher(*done_, open_);
            open_frames_ = 0;
        }
        if (done_) levels.update(done_->left, done_->right);
        if (open_frames_ > 0 || !done_) levels.update(open_.left, open_.right);
        done_.reset();
        open_ = {};
        open_frames_ = 0;
    }

private:
    static Peaks higher(Peaks a, Peaks b) { return {std::max(a.left, b.left), std::max(a.right, b.right)}; }

    std::uint32_t slice_;
    std::optional<Peaks> done_;  // the last whole slice, not yet fed
    Peaks open_;
    std::uint32_t open_frames_ = 0;
};

// How a stream's packets are read, fixed when the stream opens.
class StreamReader {
public:
    StreamReader(const StreamFormat& f, bool is_float)
        : convert_(packet_converter(f.bits_per_sample, is_float)), channels_(f.channels), bits_(f.bits_per_sample),
          frame_bytes_(std::size_t(f.channels) * (is_float || f.bits_per_sample == 32 ? 4 : f.bits_per_sample / 8u)),
          meter_(std::max<std::uint32_t>(1, f.sample_rate / meter_slices_per_second)) {}

    // One packet with a frame count: its 16-bit samples (zeros for a silent packet or a hole) go
    // to `emit`, and the meter hears it.
    template <class Emit>
    Result<void> read(const audio::Packet& p, LevelState& levels, Emit&& emit) {
        for (std::uint32_t at = 0; at < p.frames;) {
            const std::uint32_t n = std::min(meter_.room(), p.frames - at);
            Peaks peaks;
            if (p.silent || !p.data) {
                samples_.assign(std::size_t(n) * channels_, 0);
            } else {
                if (!convert_) return unsupported_bits_error(bits_);
                peaks = convert_(p.data + at * frame_bytes_, n, channels_, samples_);
            }
            if (auto r = emit(samples_); !r) return r;
            meter_.add(peaks, n, levels);
            at += n;
        }
        return {};
    }

    // A paused packet: the meter hears silence for its length.
    void meter_silence(std::uint32_t frames, LevelState& levels) {
        for (std::uint32_t at = 0; at < frames;) {
            const std::uint32_t n = std::min(meter_.room(), frames - at);
            meter_.add({}, n, levels);
            at += n;
        }
    }

    void end_pass(LevelState& levels) { meter_.end_pass(levels); }

private:
    PacketConverter convert_;  // none: a width that cannot be read
    std::uint16_t channels_, bits_;
    std::size_t frame_bytes_;
    MeterSlices meter_;
    std::vector<std::int16_t> samples_;
};

Flow flow_for_kind(const std::string& kind) { return kind == "output" ? Flow::render : Flow::capture; }

// The steps both threads take up to an initialised client. `attach` says whether the step
// texts are attached (the recording thread) or the system's text stays (the monitor).
struct EndpointStream {
    std::unique_ptr<audio::DeviceEnumerator> enumerator;
    std::unique_ptr<audio::Endpoint> endpoint;
    std::unique_ptr<AudioClient> client;
    StreamFormat format;
};

Error with(Error e, bool attach, const char* phrase) {
    if (attach) e.context(phrase);
    return e;
}

// Everything before Initialize; the rate cell (when given) is written from the mix format.
Result<EndpointStream> open_endpoint_stream(const audio::AudioPlatform& platform,
                                            const std::string& device_id, const std::string& kind,
                                            bool attach, std::atomic<std::uint64_t>* rate_cell,
                                            std::optional<Clock::time_point> began) {
    EndpointStream s;
    auto enumerator = platform.audio->create_enumerator();
    if (!enumerator) return with(std::move(enumerator).error(), attach, texts::create_enumerator_failed);
    s.enumerator = std::move(enumerator).value();
    auto endpoint = s.enumerator->open_endpoint(device_id, flow_for_kind(kind));
    if (!endpoint) return with(std::move(endpoint).error(), attach, texts::open_device_failed);
    s.endpoint = std::move(endpoint).value();
    auto client = s.endpoint->activate_client();
    if (!client) return with(std::move(client).error(), attach, texts::activate_client_failed);
    s.client = std::move(client).value();
    auto format = s.client->mix_format();
    if (!format) return with(std::move(format).error(), attach, texts::mix_format_failed);
    s.format = format.value();
    if (rate_cell) rate_cell->store(s.format.sample_rate);
    StreamFlags flags;
    flags.loopback = kind == "output";
    flags.hand_over = !attach;  // the monitor's stream waits for the recording that may follow
    flags.take_over_since = began;
    if (auto r = s.client->initialize(s.format, flags, endpoint_buffer_100ns); !r)
        return with(std::move(r).error(), attach, texts::init_stream_failed);
    return s;
}

Result<std::unique_ptr<AudioClient>> open_app_client(const audio::AudioPlatform& platform,
                                                     const std::string& device_id,
                                                     const std::atomic<bool>& stop_flag,
                                                     bool recording,
                                                     std::atomic<std::uint64_t>* rate_cell,
                                                     std::optional<Clock::time_point> began) {
    const auto pid = parse_app_process_id(device_id);
    if (!pid) return Error(texts::missing_process_id);
    auto client = activate_process_loopback_client(platform, *pid, stop_flag);
    if (!client) return std::move(client).error();
    if (rate_cell) rate_cell->store(44100);
    StreamFlags flags;
    flags.loopback = true;
    flags.auto_convert = true;
    flags.hand_over = !recording;
    flags.take_over_since = began;
    if (auto r = client.value()->initialize(app_capture_format(), flags, 0); !r) {
        Error e = std::move(r).error();
        e.context(texts::initialize_failed);
        if (recording) e.context(texts::loopback_init_failed);
        return e;
    }
    return std::move(client).value();
}

// An initialised client of either kind of source, with the format it delivers.
struct OpenSource {
    EndpointStream endpoint;  // holds the enumerator and endpoint of an endpoint source
    std::unique_ptr<AudioClient> client;
    StreamFormat format;
    bool is_float = false;
};

// A recording passes the moment it began: it takes over a level monitor's stream of its
// source with what that stream received since then.
Result<OpenSource> open_source(const audio::AudioPlatform& platform, const std::string& device_id,
                               const std::string& kind, const std::atomic<bool>& stop_flag, bool recording,
                               std::atomic<std::uint64_t>* rate_cell, std::optional<Clock::time_point> began) {
    OpenSource source;
    if (kind == "app") {
        auto client = open_app_client(platform, device_id, stop_flag, recording, rate_cell, began);
        if (!client) return std::move(client).error();
        source.client = std::move(client).value();
        source.format = app_capture_format();
        return source;
    }
    auto stream = open_endpoint_stream(platform, device_id, kind, recording, rate_cell, began);
    if (!stream) return std::move(stream).error();
    source.endpoint = std::move(stream).value();
    source.client = std::move(source.endpoint.client);
    source.format = source.endpoint.format;
    source.is_float = is_float_format(source.format);
    return source;
}

void count_frames(std::uint32_t n, std::atomic<std::uint64_t>& frames, std::uint64_t& since_flush,
                  WavWriter& writer) {
    frames.fetch_add(n);
    since_flush += n;
    if (since_flush >= flush_every_frames) {
        (void)writer.flush();
        since_flush = 0;
    }
}

// The passes of a capture loop until the stop flag: each drains every waiting packet through
// `handle`, releases it, lets the meter hear the pass's last slice, and ends with the 10 ms
// wait (the monitor, which need not see its stop at once, may wait for the next block); a pass
// without packets feeds the meter 0 and 0 once the source has been quiet for `quiet_passes`
// passes. The stop flag is read only at the start of a pass. A recording then
// takes what was played up to the stop (when it was asked for, if known), once the layer has it
// (`finish`).
template <class Handle>
Result<void> run_passes(CaptureClient& capture, const std::atomic<bool>& stop_flag, LevelState& levels,
                        StreamReader& reader, bool finish, const std::atomic<std::uint64_t>* stop_requested_ns,
                        Handle&& handle) {
    auto drain = [&](bool& got_packet) -> Result<void> {
        for (;;) {
            auto size = capture.next_packet_size();
            if (!size) return std::move(size).error();
            if (size.value() == 0) return {};
            auto packet = capture.get_buffer();
            if (!packet) return std::move(packet).error();
            if (auto r = handle(packet.value()); !r) return r;
            if (auto r = capture.release_buffer(packet.value().frames); !r) return r;
            got_packet = true;
        }
    };
    int passes_without_packets = 0;
    while (!stop_flag.load()) {
        bool got_packet = false;
        if (auto r = drain(got_packet); !r) return r;
        if (got_packet) reader.end_pass(levels);
        passes_without_packets = got_packet ? 0 : passes_without_packets + 1;
        if (passes_without_packets > quiet_passes) levels.update(0, 0);
        finish ? capture.wait(pass_pause) : capture.wait_for_block(pass_pause);
    }
    if (!finish) return {};
    const std::uint64_t asked = stop_requested_ns ? stop_requested_ns->load() : 0;
    const auto now = Clock::now();
    capture.wait_delivered(asked ? std::min(now, Clock::time_point(std::chrono::nanoseconds(asked))) : now);
    bool got_packet = false;
    if (auto r = drain(got_packet); !r) return r;
    if (got_packet) reader.end_pass(levels);
    return {};
}

// The monitor's loop: the capture loop without writing and counting.
Result<void> monitor_loop(CaptureClient& capture, const StreamFormat& format, bool is_float,
                          const std::atomic<bool>& stop_flag, LevelState& levels) {
    StreamReader reader(format, is_float);
    auto no_output = [](const std::vector<std::int16_t>&) { return Result<void>(); };
    return run_passes(capture, stop_flag, levels, reader, false, nullptr,
                      [&](const audio::Packet& p) { return reader.read(p, levels, no_output); });
}

}  // namespace

std::optional<std::uint32_t> parse_app_process_id(std::string_view id) {
    constexpr std::string_view prefix = "app:";
    if (!id.starts_with(prefix)) return std::nullopt;
    std::string_view digits = id.substr(prefix.size());
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

bool is_float_format(const StreamFormat& format) {
    return format.format_tag == audio::format_tag_ieee_float ||
           (format.format_tag == audio::format_tag_extensible && format.float_subformat);
}

StreamFormat app_capture_format() {
    StreamFormat f;
    f.format_tag = audio::format_tag_pcm;
    f.channels = 2;
    f.sample_rate = 44100;
    f.bits_per_sample = 16;
    return f;
}

Result<void> capture_to_wav(AudioClient& client, CaptureClient& capture, WavWriter writer,
                            const StreamFormat& format, bool is_float, const std::atomic<bool>& stop_flag,
                            const std::atomic<bool>& pause_flag, std::atomic<std::uint64_t>& frames,
                            LevelState& levels, const std::atomic<std::uint64_t>* stop_requested_ns) {
    std::uint64_t since_flush = 0;
    StreamReader reader(format, is_float);
    auto write = [&writer](const std::vector<std::int16_t>& samples) -> Result<void> {
        return writer.write_samples(samples.data(), samples.size());
    };
    auto loop = run_passes(capture, stop_flag, levels, reader, true, stop_requested_ns, [&](const audio::Packet& p) -> Result<void> {
        if (pause_flag.load()) {
            reader.meter_silence(p.frames, levels);
            return {};
        }
        if (p.frames == 0) return {};
        if (auto r = reader.read(p, levels, write); !r) return r;
        count_frames(p.frames, frames, since_flush, writer);
        return {};
    });
    if (!loop) return loop;
    (void)client.stop();
    (void)writer.flush();
    if (auto r = writer.complete(); !r) return std::move(r).error().context(texts::complete_wav_failed);
    return {};
}

Result<void> recording_thread(const audio::AudioPlatform& platform, RecordingRequest request) {
    const auto began = request.requested_at.value_or(Clock::now());
    const RecordingCells& cells = request.cells;
    auto source = open_source(platform, request.device_id, request.device_kind, *cells.stop_flag, true,
                              cells.rate.get(), began);
    if (!source) return std::move(source).error();
    AudioClient& client = *source->client;
    const StreamFormat format = source->format;
    auto capture = client.capture_client();
    if (!capture || !capture.value())
        return (capture ? Error("no capture client") : std::move(capture).error())
            .context(texts::capture_client_failed);
    auto writer = create_wav_writer(request.output_path, format.channels, format.sample_rate);
    if (!writer) return std::move(writer).error();
    if (auto r = client.start(); !r) return std::move(r).error().context(texts::start_client_failed);
    return capture_to_wav(client, *capture.value(), std::move(writer).value(), format, source->is_float,
                          *cells.stop_flag, *cells.pause_flag, *cells.frames, *request.levels,
                          cells.stop_requested_ns.get());
}

Result<void> level_monitor_thread(const audio::AudioPlatform& platform, MonitorRequest request) {
    auto source =
        open_source(platform, request.device_id, request.device_kind, *request.stop_flag, false, nullptr, std::nullopt);
    if (!source) return std::move(source).error();
    AudioClient& client = *source->client;
    auto capture = client.capture_client();
    if (!capture) return std::move(capture).error();
    if (!capture.value()) return Error("no capture client");
    if (auto r = client.start(); !r) return std::move(r).error().context(texts::start_client_failed);
    auto result =
        monitor_loop(*capture.value(), source->format, source->is_float, *request.stop_flag, *request.levels);
    (void)client.stop();
    return result;
}

}  // namespace rec
