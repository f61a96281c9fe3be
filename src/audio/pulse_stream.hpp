#pragma once
// A record stream on a connection, with the packet calls of a capture client on top of
// peek and drop. A hole in the stream is handed out as a packet without data.
#include <chrono>
#include <memory>

#include "audio/audio_layer.hpp"
#include "audio/pulse_connection.hpp"

namespace rec::audio {

class PulseRecordStream {
public:
    PulseRecordStream(std::shared_ptr<PulseConnection> connection, pa_stream* stream);
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    pa_stream* get() const { return stream_; }
    PulseConnection& connection() const { return *connection_; }
    // The stream failed or ended (a removed device, a lost server); the server's text.
    std::optional<Error> broken() const;
    Result<void> wait_ready();
    Result<void> cork(bool corked);

    Result<std::uint32_t> next_packet_size();
    Result<Packet> get_buffer();
    Result<void> release_buffer();

private:
    std::shared_ptr<PulseConnection> connection_;
    pa_stream* stream_;
    std::size_t frame_bytes_;
    const void* peeked_data_ = nullptr;
    std::size_t peeked_bytes_ = 0;
};

// The PulseAudio sample format of a stream format, if it has one.
std::optional<pa_sample_spec> sample_spec_of(const StreamFormat& format);
// Buffer sizes of a record stream: fragments of 50 ms (smaller ones pull PipeWire's processing
// block down for every stream on the device, which makes them click), and at least 2 s held by
// the server for a reader that stalls.
pa_buffer_attr capture_buffer_attr(const pa_sample_spec& spec, std::chrono::microseconds buffer);
inline constexpr std::chrono::milliseconds capture_fragment{50};
inline constexpr std::chrono::seconds capture_held{2};

}  // namespace rec::audio
