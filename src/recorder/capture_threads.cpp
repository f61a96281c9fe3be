#include "recorder/capture_threads.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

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

constexpr std::int64_t endpoint_buffer_100ns = 5'000'000;  // 500 ms
constexpr std::chrono::milliseconds pass_pause{10};
// The meter's ballistics count one update per 10 ms of sound, the packets' length on Windows;
// the sound server hands over fragments of 50 ms or more, so a packet feeds the meter once per
// 10 ms slice, and only a source that has delivered nothing for longer than a fragment counts
// as silent in the passes without packets (one update each).
constexpr std::uint32_t meter_slices_per_second = 100;
constexpr int quiet_passes = 10;

struct Peaks {
    float left = 0, right = 0;
};

std::uint32_t meter_slice(const StreamFormat& f) {
    return std::max<std::uint32_t>(1, f.sample_rate / meter_slices_per_second);
}

// Converts one sound-carrying run of frames sample by sample, handing every 16-bit sample to
// `emit` (which may fail), and measures the peaks of channels 0 and 1.
template <class Emit>
Result<Peaks> convert_frames(const std::uint8_t* data, std::uint32_t frames, std::uint16_t channels,
                             std::uint16_t bits, bool is_float, Emit&& emit) {
    const bool floats = is_float || bits == 32;
    if (!floats && bits != 16 && bits != 24)
        return Error(fill(texts::unsupported_bits, {std::to_string(bits)}));
    const std::size_t width = floats ? 4 : bits / 8;
    Peaks peaks;
    for (std::uint32_t f = 0; f < frames; ++f) {
        for (std::uint16_t c = 0; c < channels; ++c) {
            const std::uint8_t* p = data + (std::size_t(f) * channels + c) * width;
            std::int16_t value = 0;
            float level = 0;
            if (floats) {
                float x;
                std::memcpy(&x, p, 4);
                if (!std::isnan(x)) {
                    x = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
                    long v = std::lround(x * 32767.0f);
                    value = static_cast<std::int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
                    level = std::fabs(x);
                }
            } else if (bits == 16) {
                value = static_cast<std::int16_t>(std::uint16_t(p[0]) | (std::uint16_t(p[1]) << 8));
                level = std::fabs(static_cast<float>(value) / 32767.0f);
            } else {
                value = static_cast<std::int16_t>(std::uint16_t(p[1]) | (std::uint16_t(p[2]) << 8));
                level = std::fabs(static_cast<float>(value) / 32767.0f);
            }
            if (auto r = emit(value); !r) return std::move(r).error();
            if (c == 0 && level > peaks.left) peaks.left = level;
            if (c == 1 && level > peaks.right) peaks.right = level;
        }
    }
    if (channels == 1) peaks.right = peaks.left;
    return peaks;
}

// One packet with a frame count: converted (zeros for a silent packet or a hole) and fed to the
// meter slice by slice.
template <class Emit>
Result<void> convert_packet(const audio::Packet& p, const StreamFormat& format, bool is_float, LevelState& levels,
                            Emit&& emit) {
    const std::uint16_t bits = format.bits_per_sample;
    const std::size_t frame_bytes = std::size_t(format.channels) * (is_float || bits == 32 ? 4 : bits / 8u);
    const std::uint32_t slice = meter_slice(format);
    for (std::uint32_t at = 0; at < p.frames; at += slice) {
        const std::uint32_t n = std::min(slice, p.frames - at);
        if (p.silent || !p.data) {
            for (std::uint64_t i = 0; i < std::uint64_t(n) * format.channels; ++i)
                if (auto r = emit(0); !r) return r;
            levels.update(0, 0);
            continue;
        }
        auto peaks = convert_frames(p.data + at * frame_bytes, n, format.channels, bits, is_float, emit);
        if (!peaks) return std::move(peaks).error();
        levels.update(peaks->left, peaks->right);
    }
    return {};
}

// A paused packet: the meter hears silence for its length, at least once.
void meter_silence(std::uint32_t frames, const StreamFormat& format, LevelState& levels) {
    std::uint32_t at = 0;
    do levels.update(0, 0);
    while ((at += meter_slice(format)) < frames);
}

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
                                            bool attach, std::atomic<std::uint64_t>* rate_cell) {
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
    if (auto r = s.client->initialize(s.format, flags, endpoint_buffer_100ns); !r)
        return with(std::move(r).error(), attach, texts::init_stream_failed);
    return s;
}

Result<std::unique_ptr<AudioClient>> open_app_client(const audio::AudioPlatform& platform,
                                                     const std::string& device_id,
                                                     const std::atomic<bool>& stop_flag,
                                                     bool recording,
                                                     std::atomic<std::uint64_t>* rate_cell) {
    const auto pid = parse_app_process_id(device_id);
    if (!pid) return Error(texts::missing_process_id);
    auto client = activate_process_loopback_client(platform, *pid, stop_flag);
    if (!client) return std::move(client).error();
    if (rate_cell) rate_cell->store(44100);
    StreamFlags flags;
    flags.loopback = true;
    flags.auto_convert = true;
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

Result<OpenSource> open_source(const audio::AudioPlatform& platform, const std::string& device_id,
                               const std::string& kind, const std::atomic<bool>& stop_flag, bool recording,
                               std::atomic<std::uint64_t>* rate_cell) {
    OpenSource source;
    if (kind == "app") {
        auto client = open_app_client(platform, device_id, stop_flag, recording, rate_cell);
        if (!client) return std::move(client).error();
        source.client = std::move(client).value();
        source.format = app_capture_format();
        return source;
    }
    auto stream = open_endpoint_stream(platform, device_id, kind, recording, rate_cell);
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
// `handle`, releases it, and ends with the 10 ms wait; a pass without packets feeds the
// meter 0 and 0 once the source has been quiet for `quiet_passes` passes. The stop flag is
// read only at the start of a pass.
template <class Handle>
Result<void> run_passes(CaptureClient& capture, const std::atomic<bool>& stop_flag, LevelState& levels,
                        Handle&& handle) {
    int passes_without_packets = 0;
    while (!stop_flag.load()) {
        bool got_packet = false;
        for (;;) {
            auto size = capture.next_packet_size();
            if (!size) return std::move(size).error();
            if (size.value() == 0) break;
            auto packet = capture.get_buffer();
            if (!packet) return std::move(packet).error();
            if (auto r = handle(packet.value()); !r) return r;
            if (auto r = capture.release_buffer(packet.value().frames); !r) return r;
            got_packet = true;
        }
        passes_without_packets = got_packet ? 0 : passes_without_packets + 1;
        if (passes_without_packets > quiet_passes) levels.update(0, 0);
        capture.wait(pass_pause);
    }
    return {};
}

// The monitor's loop: the capture loop without writing and counting.
Result<void> monitor_loop(CaptureClient& capture, const StreamFormat& format, bool is_float,
                          const std::atomic<bool>& stop_flag, LevelState& levels) {
    auto no_output = [](std::int16_t) { return Result<void>(); };
    return run_passes(capture, stop_flag, levels, [&](const audio::Packet& p) -> Result<void> {
        return convert_packet(p, format, is_float, levels, no_output);
    });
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
                            LevelState& levels) {
    std::uint64_t since_flush = 0;
    auto write = [&writer](std::int16_t s) { return writer.write_sample(s); };
    auto loop = run_passes(capture, stop_flag, levels, [&](const audio::Packet& p) -> Result<void> {
        if (pause_flag.load()) {
            meter_silence(p.frames, format, levels);
            return {};
        }
        if (p.frames == 0) return {};
        if (auto r = convert_packet(p, format, is_float, levels, write); !r) return r;
        count_frames(p.frames, frames, since_flush, writer);
        return {};
    });
    if (!loop) return loop;
    (void)client.stop();
    (void)writer.flush();
    if (auto r = writer.complete(); !r) return std::move(r).error().context(texts::complete_wav_failed);
    return {};
}

Result<void> recording_thread(const audio::AudioPlatform& platform, std::string device_id,
                              std::string kind, std::filesystem::path path, SharedFlag stop_flag,
                              SharedFlag pause_flag, SharedCounter frames, SharedCounter rate_cell,
                              SharedLevels levels) {
    auto source = open_source(platform, device_id, kind, *stop_flag, true, rate_cell.get());
    if (!source) return std::move(source).error();
    AudioClient& client = *source->client;
    const StreamFormat format = source->format;
    auto capture = client.capture_client();
    if (!capture || !capture.value())
        return (capture ? Error("no capture client") : std::move(capture).error())
            .context(texts::capture_client_failed);
    auto writer = create_wav_writer(path, format.channels, format.sample_rate);
    if (!writer) return std::move(writer).error();
    if (auto r = client.start(); !r) return std::move(r).error().context(texts::start_client_failed);
    return capture_to_wav(client, *capture.value(), std::move(writer).value(), format, source->is_float,
                          *stop_flag, *pause_flag, *frames, *levels);
}

Result<void> level_monitor_thread(const audio::AudioPlatform& platform, std::string device_id,
                                  std::string kind, SharedFlag stop_flag, SharedLevels levels) {
    auto source = open_source(platform, device_id, kind, *stop_flag, false, nullptr);
    if (!source) return std::move(source).error();
    AudioClient& client = *source->client;
    auto capture = client.capture_client();
    if (!capture) return std::move(capture).error();
    if (!capture.value()) return Error("no capture client");
    if (auto r = client.start(); !r) return std::move(r).error().context(texts::start_client_failed);
    auto result = monitor_loop(*capture.value(), source->format, source->is_float, *stop_flag, *levels);
    (void)client.stop();
    return result;
}

}  // namespace rec
