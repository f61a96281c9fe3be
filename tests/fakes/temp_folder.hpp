/*
 * Builds test files on disk from byte strings. The WAV path runs in three stages: a little-endian
 * appender assembles the header, the finished image is held in memory as a string, and the general
 * file writer puts it on disk. Callers normally join names onto the temporary folder's path, so
 * their files go when that object is destroyed.
 */
#pragma once
// Test helpers for files: a temporary folder removed at the end, files with given bytes,
// and small WAV files with a canonical header.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace rec::testing {

class TempFolder {
public:
    TempFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "rec-test-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so it needs the writable buffer, and path_ is taken
        // only afterwards.
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempFolder() {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would delete the same folder a second time, while the other object still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also lands here, since it leaves the stream in a failed state.
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lowest byte first: 44100 (0xAC44) in 2 bytes appends 0x44, then 0xAC.
inline void put_le(std::string& s, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A 44-byte header for PCM (format tag 1 unless given) followed by frames of silence.
inline std::string wav_bytes(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames,
                             std::uint16_t bits = 16, std::uint16_t format_tag = 1) {
    const std::uint32_t block = channels * (bits / 8);
    const std::uint32_t data = frames * block;
    std::string s = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 480 stereo 16-bit frames give data 1920,
    // size 1956, file 1964.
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
    write_file(p, wav_bytes(rate, channels, frames));
}

}  // namespace rec::testing
