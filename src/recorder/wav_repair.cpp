#include "recorder/wav_repair.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "common/text.hpp"
#include "recorder/wav_writer.hpp"

namespace rec {

namespace {

constexpr std::uint64_t kHeader = 44;

std::uint32_t u32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool read_at(int fd, std::uint8_t* to, std::size_t size, off_t at) {
    return ::pread(fd, to, size, at) == static_cast<ssize_t>(size);
}

// The canonical header the writer makes: RIFF/WAVE, a 16-byte fmt chunk of 16-bit PCM with 1
// or 2 channels and consistent rates, then the data chunk. Answers the channel count, or 0.
std::uint16_t own_layout_channels(const std::array<std::uint8_t, kHeader>& h) {
    if (std::memcmp(h.data(), "RIFF", 4) != 0 || std::memcmp(h.data() + 8, "WAVEfmt ", 8) != 0 ||
        std::memcmp(h.data() + 36, "data", 4) != 0)
        return 0;
    const std::uint16_t channels = u16(&h[22]);
    const std::uint32_t rate = u32(&h[24]);
    if (u32(&h[16]) != 16 || u16(&h[20]) != 1 || u16(&h[34]) != 16 || (channels != 1 && channels != 2) ||
        rate == 0 || u16(&h[32]) != channels * 2 || u32(&h[28]) != rate * channels * 2)
        return 0;
    // Both sizes 0 (as created, before the first rewrite), or consistent with each other.
    const std::uint32_t riff = u32(&h[4]), data = u32(&h[40]);
    if (!(riff == 0 && data == 0) && riff != 36 + data) return 0;
    return channels;
}

// True when the bytes after the counted data start another chunk that ends the file: the data
// is then not the last chunk, and the file is another program's.
bool chunk_follows(int fd, std::uint64_t data_end, std::uint64_t file_size) {
    const std::uint64_t at = data_end + (data_end % 2);
    std::array<std::uint8_t, 8> c{};
    if (at + 8 > file_size || !read_at(fd, c.data(), c.size(), static_cast<off_t>(at))) return false;
    for (int i = 0; i < 4; ++i)
        if (!std::isprint(c[i])) return false;
    const std::uint64_t end = at + 8 + u32(&c[4]);
    return end == file_size || end + 1 == file_size;
}

bool repair_one(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool repaired = false;
    struct stat st {};
    std::array<std::uint8_t, kHeader> h{};
    // A writer at work holds the lock: its file is not ours to touch.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) > kHeader && read_at(fd, h.data(), h.size(), 0)) {
        const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
        if (const std::uint16_t channels = own_layout_channels(h)) {
            const std::uint64_t block = channels * 2u;
            const std::uint64_t counted = u32(&h[40]);
            const std::uint64_t held =
                std::min((size - kHeader) / block * block, WavWriter::max_data_bytes(channels));
            if (counted < held && !chunk_follows(fd, kHeader + counted, size)) {
                std::array<std::uint8_t, 4> riff{}, data{};
                put32(riff.data(), static_cast<std::uint32_t>(36 + held));
                put32(data.data(), static_cast<std::uint32_t>(held));
                repaired = ::pwrite(fd, data.data(), 4, 40) == 4 && ::pwrite(fd, riff.data(), 4, 4) == 4;
            }
        }
    }
    ::close(fd);  // also lets the lock go
    return repaired;
}

}  // namespace

int repair_cut_wav_headers(const std::filesystem::path& folder) {
    int repaired = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (ascii_lower(it->path().extension().string()) != ".wav") continue;
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        if (repair_one(it->path())) ++repaired;
    }
    return repaired;
}

}  // namespace rec
