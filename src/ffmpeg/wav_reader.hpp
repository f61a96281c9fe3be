#pragma once
// Reads the header of a WAV file: format, channels, rate and the size of its data chunk.
// Chunks it does not know (LIST, fact, ...) are skipped.
#include <cstdint>
#include <filesystem>

#include "common/error.hpp"

namespace rec {

struct WavHeader {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits_per_sample = 0;
    bool float_samples = false;       // IEEE float, else integer PCM
    std::uint64_t total_samples = 0;  // all channels together, as far as the file holds them
    std::uint64_t data_size = 0;      // the data chunk's declared bytes
    std::uint64_t file_size = 0;
    std::uint64_t riff_end = 0;       // 8 + the RIFF chunk's declared size
    std::uint64_t data_end = 0;       // the offset past the data chunk's declared bytes (and pad byte)

    std::uint64_t frames() const { return channels ? total_samples / channels : 0; }
    // Bytes of one sample of one channel (the container's, e.g. 3 for 24-bit).
    std::uint32_t bytes_per_sample = 0;
    // True when the header describes exactly the bytes present: its RIFF and data sizes are
    // written (not a writer's placeholders) and the data chunk's bytes are all in the file.
    bool describes_its_bytes() const;
    // frames ÷ max(rate, 1), in seconds.
    double duration_secs() const;
};

// Accepts integer PCM, IEEE float and their extensible forms; refuses compressed formats,
// zero channels and zero sample sizes.
Result<WavHeader> read_wav_header(const std::filesystem::path& path);

}  // namespace rec
