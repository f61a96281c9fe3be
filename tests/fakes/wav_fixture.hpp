#pragma once
// WAV files for tests: a canonical 44-byte header followed by frames of silence.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "fakes/fake_app.hpp"

namespace rec::testing {

inline void put_le(std::string& s, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// PCM (format tag 1 unless given) with the given layout and frame count.
inline std::string wav_bytes(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames,
                             std::uint16_t bits = 16, std::uint16_t format_tag = 1) {
    const std::uint32_t block = channels * (bits / 8);
    const std::uint32_t data = frames * block;
    std::string s = "RIFF";
    put_le(s, 36 + data, 4);
    s += "WAVEfmt ";
    put_le(s, 16, 4);
    put_le(s, format_tag, 2);
    put_le(s, channels, 2);
    put_le(s, rate, 4);
    put_le(s, rate * block, 4);
    put_le(s, block, 2);
    put_le(s, bits, 2);
    s += "data";
    put_le(s, data, 4);
    s.append(data, '\0');
    return s;
}

inline void write_wav(const std::filesystem::path& p, std::uint32_t rate, std::uint16_t channels,
                      std::uint32_t frames) {
    fakes::write_text_file(p, wav_bytes(rate, channels, frames));
}

// Writes new bytes of the same length and keeps the last-write time, as a writer that updates
// a header within one second does. False when the length differs or a step fails.
inline bool rewrite_keeping_time(const std::filesystem::path& p, const std::string& bytes) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) != bytes.size()) return false;
    fakes::write_text_file(p, bytes);
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    return ::utimensat(AT_FDCWD, p.c_str(), times, 0) == 0;
}

// An MP3 stream as ffmpeg's encoder lays it out, for tests that judge files without decoding
// them: an Info frame (frame count; encoder tag with delay 576 and the padding that makes the
// stream exactly `samples` long), then frames of 48 kHz MPEG-1 Layer III at 128 kbit/s (384
// bytes each) holding zeros. tagged_frames overrides the Info frame's count (a trailer that
// was never written leaves it wrong).
inline std::string mp3_bytes(std::uint32_t samples, long tagged_frames = -1) {
    constexpr std::uint32_t kDelay = 576, kFrameSamples = 1152, kFrameBytes = 384;
    const std::uint32_t frames = (samples + 2 * kDelay + kFrameSamples - 1) / kFrameSamples;
    const std::uint32_t padding = frames * kFrameSamples - kDelay - samples;
    const auto frame = [] { return std::string("\xFF\xFB\x94\x64", 4) + std::string(kFrameBytes - 4, '\0'); };
    const auto be = [](std::string& s, std::uint32_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    std::string info = frame();
    std::string tag = "Info";
    be(tag, 1, 4);  // frame count present
    be(tag, tagged_frames < 0 ? frames : static_cast<std::uint32_t>(tagged_frames), 4);
    tag += "Lavc59.37";
    tag += std::string(21 - 9, '\0');
    be(tag, kDelay << 12 | padding, 3);
    info.replace(36, tag.size(), tag);
    std::string out = info;
    for (std::uint32_t i = 0; i < frames; ++i) out += frame();
    return out;
}

}  // namespace rec::testing
