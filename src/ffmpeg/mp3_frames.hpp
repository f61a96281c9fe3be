#pragma once
// MPEG audio frame headers and the Xing/Info tag, for estimating an MP3's duration without
// decoding it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace rec {

struct Mp3FrameHeader {
    std::uint64_t offset = 0;       // first byte of the frame in the scanned buffer
    std::uint32_t bitrate = 0;      // kbit/s
    std::uint32_t sample_rate = 0;  // Hz
    std::uint32_t padding = 0;
    std::uint8_t layer = 0;         // 1, 2, 3
    bool mpeg1 = false;
    bool mono = false;
};

using Bytes = std::span<const std::uint8_t>;

// The header at buffer[offset..offset+4), when those bytes form a valid one.
std::optional<Mp3FrameHeader> parse_mp3_frame_header(Bytes buffer, std::size_t offset);
// Samples per channel in one frame: 384 (Layer I), 1152 (Layer II, MPEG-1 Layer III), 576.
std::uint32_t mp3_samples_per_frame(const Mp3FrameHeader& h);
// The offset of the Xing/Info tag inside a frame (after the header and the side information).
std::uint32_t xing_tag_offset(const Mp3FrameHeader& h);

// The first header whose frame is followed by another valid header (or runs past the end).
std::optional<Mp3FrameHeader> find_first_mp3_frame(Bytes buffer);
// The frame's length in bytes by the standards' formulas.
std::uint32_t mp3_frame_length(const Mp3FrameHeader& h);
// Duration from a Xing/Info tag with a frame count, in the frame at header.offset.
std::optional<double> xing_duration(Bytes buffer, std::uint64_t frame_offset, const Mp3FrameHeader& h);
// Xing/Info, else the constant-bitrate estimate; none when the file gives neither.
std::optional<double> estimate_mp3_duration(const std::filesystem::path& path);

}  // namespace rec
