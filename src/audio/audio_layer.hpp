#pragma once
// The audio platform layer: the operations the capture code needs from the sound system,
// modelled on the endpoint / audio client / capture client / session model so that the
// capture code reads step by step, each step with its own failure. It is implemented on
// PulseAudio (pulse_*.cpp) and on PipeWire (pipewire_*.cpp), chosen at run time
// (sound_server.hpp); tests use the scripted fake in tests/fakes/.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/process_info.hpp"
#include "common/error.hpp"

namespace rec::audio {

// Data flow of an endpoint: render = an output device, capture = an input device.
enum class Flow { render, capture };

// Format tags of a stream format.
inline constexpr std::uint16_t format_tag_pcm = 1;
inline constexpr std::uint16_t format_tag_ieee_float = 3;
inline constexpr std::uint16_t format_tag_extensible = 0xFFFE;

struct StreamFormat {
    std::uint16_t format_tag = format_tag_ieee_float;
    std::uint16_t channels = 2;
    std::uint32_t sample_rate = 48000;
    std::uint16_t bits_per_sample = 32;
    // For the extensible tag: whether the sub-format is IEEE float.
    bool float_subformat = false;

    bool operator==(const StreamFormat&) const = default;
};

struct StreamFlags {
    bool loopback = false;      // capture what a render endpoint plays
    bool auto_convert = false;  // the system converts to the requested format
    // A level monitor's stream: kept open after the client is released, until a capture of
    // the same source delivers (or a few seconds passed), so that a recording started right
    // after the monitor loses nothing of its start.
    bool hand_over = false;
    // A recording that began at this moment: it takes over a level monitor's stream of the
    // same source, with what that stream received since then.
    std::optional<std::chrono::steady_clock::time_point> take_over_since;
    bool operator==(const StreamFlags&) const = default;
};

// One packet handed out by CaptureClient::get_buffer. `data` is null for a hole.
struct Packet {
    const std::uint8_t* data = nullptr;
    std::uint32_t frames = 0;
    bool silent = false;
};

// The packet side of a stream: drained by the capture loop between its 10 ms waits.
class CaptureClient {
public:
    virtual ~CaptureClient() = default;
    // Frames in the next waiting packet; 0 when none waits.
    virtual Result<std::uint32_t> next_packet_size() = 0;
    virtual Result<Packet> get_buffer() = 0;
    virtual Result<void> release_buffer(std::uint32_t frames) = 0;
    // The pause between two passes of the capture loop: waits `duration` while the stream
    // keeps receiving (the layer's own event handling happens here). A layer whose packets come
    // in blocks longer than `duration` may instead wait for the next block, bounded.
    virtual void wait(std::chrono::milliseconds duration) = 0;
    // The same pause where a stop may be seen a block late (the level monitor): a layer whose
    // packets come in blocks may wait for the next one here, bounded, even where `wait` may not.
    virtual void wait_for_block(std::chrono::milliseconds duration) { wait(duration); }
    // After the stop: waits (bounded) until the sound played up to `moment` has arrived, so
    // that the last packets hold it. Where nothing arrives late, there is nothing to wait for.
    virtual void wait_delivered(std::chrono::steady_clock::time_point /*moment*/) {}
};

// A capture stream on one endpoint, or on one process tree (process loopback).
class AudioClient {
public:
    virtual ~AudioClient() = default;
    // The shared-mode format of the endpoint.
    virtual Result<StreamFormat> mix_format() = 0;
    // Shared mode; buffer duration in units of 100 ns (0: the system's choice).
    virtual Result<void> initialize(const StreamFormat& format, StreamFlags flags,
                                    std::int64_t buffer_duration_100ns) = 0;
    // The capture side of an initialised client. The client keeps ownership.
    virtual Result<CaptureClient*> capture_client() = 0;
    virtual Result<void> start() = 0;
    virtual Result<void> stop() = 0;
};

// One audio session (a stream of an application) on a render endpoint.
class AudioSession {
public:
    virtual ~AudioSession() = default;
    virtual Result<bool> is_system_sounds() = 0;
    virtual Result<std::uint32_t> process_id() = 0;
    virtual Result<bool> is_active() = 0;
    virtual Result<std::string> display_name() = 0;
};

class SessionEnumerator {
public:
    virtual ~SessionEnumerator() = default;
    virtual Result<std::uint32_t> count() = 0;
    virtual Result<std::unique_ptr<AudioSession>> session(std::uint32_t index) = 0;
};

class Endpoint {
public:
    virtual ~Endpoint() = default;
    virtual Result<std::string> id() = 0;
    virtual Result<std::string> friendly_name() = 0;
    virtual Result<std::unique_ptr<AudioClient>> activate_client() = 0;
    // The audio sessions of a render endpoint.
    virtual Result<std::unique_ptr<SessionEnumerator>> sessions() = 0;
};

class EndpointCollection {
public:
    virtual ~EndpointCollection() = default;
    virtual Result<std::uint32_t> count() = 0;
    virtual Result<std::unique_ptr<Endpoint>> item(std::uint32_t index) = 0;
};

// The device enumerator: one connection to the sound system.
class DeviceEnumerator {
public:
    virtual ~DeviceEnumerator() = default;
    virtual Result<std::unique_ptr<Endpoint>> default_endpoint(Flow flow) = 0;
    virtual Result<std::unique_ptr<EndpointCollection>> active_endpoints(Flow flow) = 0;
    // Opens an endpoint by its id, as a render endpoint (for loopback capture) or as a
    // capture endpoint.
    virtual Result<std::unique_ptr<Endpoint>> open_endpoint(const std::string& id, Flow flow) = 0;
};

// What a finished process-loopback activation reports.
struct ActivationResult {
    std::int32_t code = 0;                 // negative: the activation failed
    std::string code_description;          // the system's text for a negative code
    std::unique_ptr<AudioClient> client;   // null: no interface was returned
};

// A process-loopback activation in flight.
class LoopbackActivation {
public:
    virtual ~LoopbackActivation() = default;
    // Waits until the activation completes, at most `timeout`; true when it completed.
    virtual bool wait_completed(std::chrono::milliseconds timeout) = 0;
    // The outcome; fails when the activation has not completed.
    virtual Result<ActivationResult> result() = 0;
};

class AudioSystem {
public:
    virtual ~AudioSystem() = default;
    // Creating the device enumerator (on PulseAudio: connecting to the server).
    virtual Result<std::unique_ptr<DeviceEnumerator>> create_enumerator() = 0;
    // Starts capturing the sound of process `pid` and its descendants.
    virtual Result<std::unique_ptr<LoopbackActivation>> activate_process_loopback(std::uint32_t pid) = 0;
};

// The platform as the capture code sees it: sound system plus process information.
struct AudioPlatform {
    std::shared_ptr<AudioSystem> audio;
    std::shared_ptr<ProcessInfo> processes;
};

// The real platform: the sound server's layer (PipeWire or PulseAudio) and /proc.
AudioPlatform system_audio_platform();

}  // namespace rec::audio
