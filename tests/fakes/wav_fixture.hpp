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

}  // namespace rec::testing
