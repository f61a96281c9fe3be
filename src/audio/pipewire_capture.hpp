#pragma once
// What a capture on PipeWire holds open (its stream and what keeps the stream fed), the
// hand-over of a level monitor's capture to the recording that follows it, and the audio
// client both kinds of source share.
//
// The hand-over: a stream that has just been connected hears nothing of what was played
// before the session manager or our links joined it, so a level monitor's capture is not
// closed with the monitor. It stays open, still receiving into its ring, for at most
// `pipewire_hand_over_linger`; a recording of the same source that begins meanwhile takes it
// over with what it received since the recording began.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_layer.hpp"
#include "audio/pipewire_stream.hpp"

namespace rec::audio {

inline constexpr std::chrono::milliseconds pipewire_hand_over_linger{3000};
// How long a recording waits at its stop, at most, for the sound played up to it.
inline constexpr std::chrono::milliseconds pipewire_stop_wait{1000};

class PwCapture {
public:
    virtual ~PwCapture() = default;
    virtual PwCaptureStream& stream() = 0;
};

// Keeps `capture` open under `key` (the source: "output:NAME", "input:NAME", "app:PID").
void hand_over_capture(std::string key, std::unique_ptr<PwCapture> capture);
// A kept capture of `key` whose stream has `setup`'s format, with what it received since `since`.
std::unique_ptr<PwCapture> take_over_capture(const std::string& key, const PwStreamSetup& setup,
                                             std::chrono::steady_clock::time_point since);
// How many handed-over captures are still open (for tests).
std::size_t captures_kept_open();

// The audio client of a capture: `open` makes the capture when no kept one can be taken over.
class PwCaptureClient final : public AudioClient, public CaptureClient {
public:
    using Open = std::function<Result<std::unique_ptr<PwCapture>>(const PwStreamSetup&)>;
    PwCaptureClient(std::string key, StreamFormat mix_format, PwStreamSetup setup, Open open);
    ~PwCaptureClient() override;

    Result<StreamFormat> mix_format() override { return mix_format_; }
    Result<void> initialize(const StreamFormat& format, StreamFlags flags, std::int64_t buffer_duration_100ns) override;
    Result<CaptureClient*> capture_client() override;
    Result<void> start() override;
    Result<void> stop() override;

    Result<std::uint32_t> next_packet_size() override;
    Result<Packet> get_buffer() override;
    Result<void> release_buffer(std::uint32_t frames) override;
    void wait(std::chrono::milliseconds duration) override;
    void wait_delivered(std::chrono::steady_clock::time_point moment) override;

private:
    std::string key_;
    StreamFormat mix_format_;
    PwStreamSetup setup_;
    Open open_;
    std::unique_ptr<PwCapture> capture_;
    bool hand_over_ = false;
};

}  // namespace rec::audio
