/*
 * Reads MPEG audio frame headers and derives from them a frame's length, its sample count and the
 * place of its Xing/Info tag. estimate_mp3_duration builds on these: it steps over an ID3v2 tag,
 * finds the first frame in a buffer, and takes the tag's frame count or else divides the bytes by
 * that frame's bitrate. The length and duration formulas divide by the header's sample rate, so
 * they expect a header that parse_header accepted.
 */
#include "ffmpeg/mp3_frames.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

namespace rec {

namespace {

// Indexed by version, layer - 1 and the header's 4-bit index. The rows stop at 14 because
// parse_header turns away index 15, and index 0 as well.
constexpr std::uint32_t kBitrates[2][3][15] = {
    // MPEG-1: Layer I, II, III
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    // MPEG-2 and 2.5: Layer I, II, III
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
constexpr std::uint32_t kRates[3][3] = {
    {44100, 48000, 32000},  // MPEG-1
    {22050, 24000, 16000},  // MPEG-2
    {11025, 12000, 8000},   // MPEG-2.5
};

// FF FB 90 00 (hex) reads as version 3 (MPEG-1), layer bits 1 (Layer III), bitrate index 9 (128
// kbit/s) and rate index 0 (44100 Hz), without padding and not mono.
std::optional<Mp3FrameHeader> parse_header(Bytes b, std::size_t i) {
    if (i + 4 > b.size()) return std::nullopt;
    const std::uint8_t b0 = b[i], b1 = b[i + 1], b2 = b[i + 2], b3 = b[i + 3];
    if (b0 != 0xFF || b1 < 0xE0) return std::nullopt;
    const unsigned version = (b1 >> 3) & 3, layer_bits = (b1 >> 1) & 3;
    const unsigned bitrate_index = b2 >> 4, rate_index = (b2 >> 2) & 3;
    // These are the reserved values, plus bitrate index 0, which names no bitrate and so gives no
    // frame length. The test must come before the table lookups, which have no entries for 15 and
    // rate index 3.
    if (version == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3)
        return std::nullopt;
    Mp3FrameHeader h;
    h.offset = i;
    h.mpeg1 = version == 3;
    h.layer = static_cast<std::uint8_t>(4 - layer_bits);
    h.bitrate = kBitrates[h.mpeg1 ? 0 : 1][h.layer - 1][bitrate_index];
    h.sample_rate = kRates[version == 3 ? 0 : version == 2 ? 1 : 2][rate_index];
    h.padding = (b2 >> 1) & 1;
    h.mono = b3 >= 0xC0;
    return h;
}

std::uint32_t be32(Bytes b, std::size_t i) {
    return static_cast<std::uint32_t>(b[i]) << 24 | static_cast<std::uint32_t>(b[i + 1]) << 16 |
           static_cast<std::uint32_t>(b[i + 2]) << 8 | static_cast<std::uint32_t>(b[i + 3]);
}

// Reads up to buf.size() bytes; false on a read error.
bool read_up_to(std::ifstream& in, std::vector<std::uint8_t>& buf) {
    in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
    // Reaching the end of the file is no error: the buffer shrinks to the bytes that were read.
    if (in.bad()) return false;
    buf.resize(static_cast<std::size_t>(in.gcount()));
    return true;
}

}  // namespace

std::optional<Mp3FrameHeader> parse_mp3_frame_header(Bytes buffer, std::size_t offset) {
    return parse_header(buffer, offset);
}

std::uint32_t mp3_samples_per_frame(const Mp3FrameHeader& h) {
    return h.layer == 1 ? 384 : h.layer == 2 || h.mpeg1 ? 1152 : 576;
}

// The 4 header bytes plus the side information: 4 + 32 = 36 for MPEG-1 stereo, 4 + 17 = 21 for
// MPEG-1 mono.
std::uint32_t xing_tag_offset(const Mp3FrameHeader& h) { return h.mpeg1 ? (h.mono ? 21 : 36) : (h.mono ? 13 : 21); }

std::uint32_t mp3_frame_length(const Mp3FrameHeader& h) {
    if (h.layer == 1) return (12000 * h.bitrate / h.sample_rate + h.padding) * 4;
    if (h.layer == 2 || h.mpeg1) return 144000 * h.bitrate / h.sample_rate + h.padding;
    return 72000 * h.bitrate / h.sample_rate + h.padding;
}

std::optional<Mp3FrameHeader> find_first_mp3_frame(Bytes buffer) {
    if (buffer.size() < 4) return std::nullopt;
    for (std::size_t i = 0; i + 4 <= buffer.size(); ++i) {
        const auto h = parse_header(buffer, i);
        if (!h) continue;
        const std::size_t next = i + mp3_frame_length(*h);
        // Sync bits also turn up by chance in other data, so a second header is asked for where
        // the frame ends. When the buffer stops before that point, the first header alone decides.
        if (next + 4 > buffer.size() || parse_header(buffer, next)) return h;
    }
    return std::nullopt;
}

// 1000 frames of 1152 samples at 44100 Hz give about 26.12 s. The encoder's padding is not taken
// off here, unlike in Mp3Index::duration_secs.
std::optional<double> xing_duration(Bytes buffer, std::uint64_t frame_offset, const Mp3FrameHeader& h) {
    const std::uint64_t tag = frame_offset + xing_tag_offset(h);
    if (buffer.size() < tag + 8) return std::nullopt;
    const std::string_view id(reinterpret_cast<const char*>(buffer.data() + tag), 4);
    if (id != "Xing" && id != "Info") return std::nullopt;
    if ((be32(buffer, tag + 4) & 1) == 0) return std::nullopt;
    if (buffer.size() < tag + 12) return std::nullopt;
    const std::uint32_t frames = be32(buffer, tag + 8);
    if (frames == 0 || h.sample_rate == 0) return std::nullopt;
    return static_cast<double>(mp3_samples_per_frame(h)) * frames / h.sample_rate;
}

std::optional<double> estimate_mp3_duration(const std::filesystem::path& path) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size < 128) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::uint8_t head[10];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;

    std::uint64_t skip = 0;
    if (head[0] == 'I' && head[1] == 'D' && head[2] == '3') {
        skip = 10 + ((head[6] & 0x7Fu) << 21 | (head[7] & 0x7Fu) << 14 | (head[8] & 0x7Fu) << 7 |
                     (head[9] & 0x7Fu));
        if (head[5] & 0x10) skip += 10;
    }
    // Keeps the unsigned subtraction below from wrapping when the tag claims more bytes than the
    // file has.
    if (skip >= size) return std::nullopt;
    const std::uint64_t audio_bytes = size - skip;

    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(audio_bytes, 65536)));
    in.clear();
    in.seekg(static_cast<std::streamoff>(skip));
    if (!in || !read_up_to(in, buffer)) return std::nullopt;

    const auto frame = find_first_mp3_frame(buffer);
    if (!frame) return std::nullopt;
    if (auto secs = xing_duration(buffer, frame->offset, *frame); secs && *secs > 0 && std::isfinite(*secs))
        return secs;

    double bytes = static_cast<double>(audio_bytes);
    if (audio_bytes > 128) {
        char tag[3];
        // A read that came up short leaves the stream failed, and seekg would then do nothing.
        in.clear();
        in.seekg(-128, std::ios::end);
        if (in && in.read(tag, 3) && std::string_view(tag, 3) == "TAG") bytes -= 128.0;
    }
    // With 1000128 bytes of audio, an ID3v1 tag and 128 kbit/s, 1000000 * 8 / 128000 gives 62.5 s.
    // A file of varying bitrate is judged by its first frame alone.
    const double bits_per_sec = frame->bitrate * 1000.0;
    if (bits_per_sec <= 0 || bytes <= 0) return std::nullopt;
    const double secs = bytes * 8.0 / bits_per_sec;
    if (secs > 0 && std::isfinite(secs)) return secs;
    return std::nullopt;
}

}  // namespace rec
