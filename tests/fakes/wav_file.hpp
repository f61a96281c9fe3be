#pragma once
// Reads back the 16-bit WAV files the recorder writes, for tests: header fields, sizes and
// samples, plus a Goertzel amplitude for finding a tone.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace rec::testing {

struct WavFile {
    std::vector<std::uint8_t> bytes;
    bool valid = false;  // RIFF/WAVE, a fmt chunk, a data chunk whose sizes match the file
    std::uint16_t format_tag = 0, channels = 0, bits = 0;
    std::uint32_t sample_rate = 0, riff_size = 0, data_size = 0, header_size = 0;
    std::vector<std::int16_t> samples;

    std::uint32_t u32(std::size_t at) const {
        return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (std::uint32_t(bytes[at + 3]) << 24);
    }
    std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8)); }
    std::size_t frames() const { return channels ? samples.size() / channels : 0; }
    double seconds() const { return sample_rate ? double(frames()) / sample_rate : 0; }

    // The samples of one channel scaled to [-1, 1].
    std::vector<double> channel(std::uint16_t c) const {
        std::vector<double> out;
        for (std::size_t i = c; i < samples.size(); i += channels) out.push_back(samples[i] / 32768.0);
        return out;
    }
};

inline WavFile read_wav(const std::filesystem::path& path) {
    WavFile w;
    std::ifstream in(path, std::ios::binary);
    w.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (w.bytes.size() < 44 || std::memcmp(w.bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(w.bytes.data() + 8, "WAVEfmt ", 8) != 0)
        return w;
    const std::uint32_t fmt_size = w.u32(16);
    w.format_tag = w.u16(20);
    w.channels = w.u16(22);
    w.sample_rate = w.u32(24);
    w.bits = w.u16(34);
    const std::size_t data_at = 20 + fmt_size;
    if (w.bytes.size() < data_at + 8 || std::memcmp(w.bytes.data() + data_at, "data", 4) != 0) return w;
    w.header_size = static_cast<std::uint32_t>(data_at + 8);
    w.riff_size = w.u32(4);
    w.data_size = w.u32(data_at + 4);
    w.valid = w.riff_size == w.bytes.size() - 8 && w.data_size == w.bytes.size() - w.header_size;
    for (std::size_t i = w.header_size; i + 1 < w.bytes.size(); i += 2)
        w.samples.push_back(static_cast<std::int16_t>(w.u16(i)));
    return w;
}

// Amplitude of the frequency in the signal (1.0 = a full-scale sine).
inline double tone_amplitude(const std::vector<double>& x, double frequency, double rate) {
    if (x.empty()) return 0;
    const double w = 2 * M_PI * frequency / rate;
    double re = 0, im = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        re += x[n] * std::cos(w * double(n));
        im -= x[n] * std::sin(w * double(n));
    }
    return 2 * std::sqrt(re * re + im * im) / double(x.size());
}

// Where a pure sine of the frequency breaks (a hole, a jump, a click), in seconds from the start
// of x: a sine holds x[n] = 2 cos(w) x[n-1] - x[n-2] to within the rounding of 16-bit samples,
// and a break of a tone of amplitude 0.1 or more misses that by far more than `tolerance`.
// Breaks closer than 10 ms to the previous one count once.
inline std::vector<double> sine_breaks(const std::vector<double>& x, double frequency, double rate,
                                       double tolerance = 0.005) {
    std::vector<double> at;
    const double c = 2 * std::cos(2 * M_PI * frequency / rate);
    std::size_t last = 0;
    for (std::size_t n = 2; n < x.size(); ++n) {
        if (std::fabs(x[n] - c * x[n - 1] + x[n - 2]) <= tolerance) continue;
        if (at.empty() || n - last > rate / 100) at.push_back(double(n) / rate);
        last = n;
    }
    return at;
}

}  // namespace rec::testing
