/*
 * Lets a reader take a PulseAudio record stream packet by packet. pa_stream_peek shows the next
 * fragment without consuming it; peeked_data_ and peeked_bytes_ remember it for both
 * next_packet_size and get_buffer until release_buffer drops it. A reader that does not release a
 * packet is therefore given the same one again. broken() turns a lost connection or an ended
 * stream into an error for the other calls. The free functions translate a stream format and a
 * buffer length into what connecting a stream needs.
 */
#include "audio/pulse_stream.hpp"

#include <algorithm>

namespace rec::audio {

PulseRecordStream::PulseRecordStream(std::shared_ptr<PulseConnection> connection, pa_stream* stream)
    : connection_(std::move(connection)),
      stream_(stream),
      frame_bytes_(pa_frame_size(pa_stream_get_sample_spec(stream))) {}

PulseRecordStream::~PulseRecordStream() {
    const auto s = pa_stream_get_state(stream_);
    if (s == PA_STREAM_READY || s == PA_STREAM_CREATING) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
}

std::optional<Error> PulseRecordStream::broken() const {
    if (connection_->failed()) return connection_->error_or("the sound server connection ended");
    const auto s = pa_stream_get_state(stream_);
    if (s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED) return connection_->error_or("the stream ended");
    return std::nullopt;
}

Result<void> PulseRecordStream::wait_ready() {
    const bool ready = connection_->run_until([this] {
        const auto s = pa_stream_get_state(stream_);
        return s == PA_STREAM_READY || s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED;
    });
    // The wait also ends on a failed or terminated stream, so that cause is looked up first and
    // the timeout text is left for a stream still being set up.
    if (auto e = broken()) return *e;
    if (!ready) return Error("timed out waiting for the stream");
    return {};
}

Result<void> PulseRecordStream::cork(bool corked) {
    if (auto e = broken()) return *e;
    if (!connection_->finish(pa_stream_cork(stream_, corked ? 1 : 0, nullptr, nullptr)))
        return connection_->error_or("the sound server did not answer");
    return {};
}

Result<std::uint32_t> PulseRecordStream::next_packet_size() {
    if (auto e = broken()) return *e;
    if (peeked_bytes_ == 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0) return connection_->error();
        // A hole has null data but a byte count, so the count and not the pointer tells whether
        // something waits.
        if (bytes == 0) return 0u;  // nothing waits: no drop
        peeked_data_ = data;
        peeked_bytes_ = bytes;
    }
    return static_cast<std::uint32_t>(peeked_bytes_ / frame_bytes_);
}

Result<Packet> PulseRecordStream::get_buffer() {
    if (peeked_bytes_ == 0) {
        auto size = next_packet_size();
        if (!size) return std::move(size).error();
    }
    Packet p;
    p.frames = static_cast<std::uint32_t>(peeked_bytes_ / frame_bytes_);
    p.data = static_cast<const std::uint8_t*>(peeked_data_);
    p.silent = peeked_data_ == nullptr;
    return p;
}

Result<void> PulseRecordStream::release_buffer() {
    if (peeked_bytes_ == 0) return {};
    peeked_bytes_ = 0;
    peeked_data_ = nullptr;
    if (pa_stream_drop(stream_) < 0) return connection_->error();
    return {};
}

std::optional<pa_sample_spec> sample_spec_of(const StreamFormat& f) {
    pa_sample_spec spec{};
    const bool is_float = f.format_tag == format_tag_ieee_float ||
                          (f.format_tag == format_tag_extensible && f.float_subformat);
    if (is_float && f.bits_per_sample == 32)
        spec.format = PA_SAMPLE_FLOAT32LE;
    else if (f.bits_per_sample == 16)
        spec.format = PA_SAMPLE_S16LE;
    else if (f.bits_per_sample == 24)
        spec.format = PA_SAMPLE_S24LE;
    else if (f.bits_per_sample == 8)
        spec.format = PA_SAMPLE_U8;
    else
        return std::nullopt;
    spec.rate = f.sample_rate;
    // Capped before the narrowing, or 258 channels would wrap to 2; 255 is beyond PulseAudio's
    // channel limit, so the validity check below refuses it.
    spec.channels = static_cast<std::uint8_t>(std::min<unsigned>(f.channels, 255));
    if (!pa_sample_spec_valid(&spec)) return std::nullopt;
    return spec;
}

pa_buffer_attr capture_buffer_attr(const pa_sample_spec& spec, std::chrono::microseconds buffer) {
    const auto held = std::max<std::chrono::microseconds>(buffer, capture_held);
    // At 48000 Hz in 16-bit stereo a frame is 4 bytes, so the 50 ms fragment becomes 9600 bytes
    // and the 2 s minimum 384000.
    const auto usec = [&spec](std::chrono::microseconds d) {
        return static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(d.count()), &spec));
    };
    pa_buffer_attr a;
    a.maxlength = usec(held);
    a.fragsize = usec(capture_fragment);
    // All ones leaves a field to the server's default; these three matter only for playback.
    a.tlength = a.prebuf = a.minreq = static_cast<std::uint32_t>(-1);
    return a;
}

}  // namespace rec::audio
