#include "ffmpeg/wav_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>

namespace rec {

namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool read_exact(std::ifstream& in, unsigned char* buf, std::size_t n) {
    in.read(reinterpret_cast<char*>(buf), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(in.gcount()) == n;
}

}  // namespace

double WavHeader::duration_secs() const {
    return static_cast<double>(frames()) / static_cast<double>(std::max<std::uint32_t>(sample_rate, 1));
}

Result<WavHeader> read_wav_header(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error("WAV: cannot open file");
    unsigned char riff[12];
    if (!read_exact(in, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return Error("WAV: no RIFF/WAVE header");

    WavHeader header;
    std::uint16_t block_align = 0;
    bool have_format = false;
    while (true) {
        unsigned char chunk[8];
        if (!read_exact(in, chunk, sizeof chunk)) return Error("WAV: no data chunk");
        const std::uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16) return Error("WAV: format chunk too short");
            std::array<unsigned char, 40> fmt{};
            const std::size_t take = std::min<std::size_t>(size, fmt.size());
            if (!read_exact(in, fmt.data(), take)) return Error("WAV: truncated format chunk");
            std::uint16_t tag = le16(&fmt[0]);
            header.channels = le16(&fmt[2]);
            header.sample_rate = le32(&fmt[4]);
            block_align = le16(&fmt[12]);
            header.bits_per_sample = le16(&fmt[14]);
            if (tag == kFormatExtensible) {
                if (take < 26) return Error("WAV: truncated extensible format");
                tag = le16(&fmt[24]);  // first two bytes of the sub-format GUID
            }
            if (tag != kFormatPcm && tag != kFormatFloat) return Error("WAV: unsupported format");
            if (header.channels == 0) return Error("WAV: zero channels");
            if (header.bits_per_sample == 0) return Error("WAV: zero bits per sample");
            in.seekg(static_cast<std::streamoff>(size - take + (size & 1)), std::ios::cur);
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format) return Error("WAV: data before format");
            std::uint32_t bytes_per_sample = block_align / header.channels;
            if (bytes_per_sample == 0) bytes_per_sample = (header.bits_per_sample + 7u) / 8u;
            header.total_samples = size / bytes_per_sample;
            return header;
        } else {
            in.seekg(static_cast<std::streamoff>(size) + (size & 1), std::ios::cur);
        }
        if (!in) return Error("WAV: truncated chunk");
    }
}

}  // namespace rec
