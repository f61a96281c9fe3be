/*
 * Walks the chunks of a RIFF/WAVE file from offset 12 until the data chunk, filling a WavHeader on
 * the way. HeaderBytes serves small reads from one buffer and falls back to pread beyond it, so a
 * long leading chunk costs no read of its contents. The format chunk has to come first, since the
 * data chunk's sample count is computed from its channels and sample size. The two WavHeader
 * methods then work on the stored numbers alone and never touch the file again.
 */
#include "ffmpeg/wav_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace rec {

namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
constexpr std::size_t kFirstRead = 512;  // covers the chunks before the data in nearly every file

// WAV numbers are little-endian, lowest byte first, and are put together by shifts so the host's
// byte order does not matter.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const unsigned char* p) {
    // Each byte is widened to unsigned before its shift; a top byte of 0x80 or more would
    // otherwise reach the sign bit of int. Bytes 44 AC 00 00 give 0xAC44, a rate of 44100.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Reads byte ranges of a file: from one buffer filled at open, past it with pread.
class HeaderBytes {
public:
    explicit HeaderBytes(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) return;
        head_.resize(kFirstRead);
        const ssize_t n = ::pread(fd_, head_.data(), head_.size(), 0);
        // Shrinks the buffer to what was really read, because read() takes its size as the range
        // of valid bytes. A failed read leaves it empty, and later requests go to pread.
        head_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    ~HeaderBytes() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The object owns the descriptor; a copy would close the same one twice.
    HeaderBytes(const HeaderBytes&) = delete;
    HeaderBytes& operator=(const HeaderBytes&) = delete;
    bool open() const { return fd_ >= 0; }
    // The file's size, or 0 when it cannot be read.
    std::uint64_t file_size() const {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }

    // Exactly n bytes at offset, or false.
    bool read(std::uint64_t offset, unsigned char* out, std::size_t n) {
        // A range that lies only partly in the buffer is read from the file as a whole.
        if (offset + n <= head_.size()) {
            std::memcpy(out, head_.data() + offset, n);
            return true;
        }
        std::size_t got = 0;
        // pread may deliver fewer bytes than asked, so it is repeated until n are there. End of
        // file or an error gives false, with out perhaps partly filled.
        while (got < n) {
            const ssize_t r = ::pread(fd_, out + got, n - got, static_cast<off_t>(offset + got));
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }

private:
    int fd_;
    std::vector<unsigned char> head_;
};

}  // namespace

double WavHeader::duration_secs() const {
    // Stereo at 44100 with 88200 samples is 44100 frames, so 1 second. The samples are those
    // present, so a file cut short gives the length it really holds.
    return static_cast<double>(frames()) / static_cast<double>(std::max<std::uint32_t>(sample_rate, 1));
}

bool WavHeader::describes_its_bytes() const {
    // Undoes the sum that made data_end, including the pad byte of an odd size. With data at 44
    // and a size of 5, data_end is 50 and this gives 44 again.
    const std::uint64_t data_start = data_end - data_size - (data_size & 1);
    // The RIFF size covers the file (to a pad byte either way), and the data all lies in it.
    return riff_end + 1 >= file_size && riff_end <= file_size + 1 && data_start + data_size <= file_size;
}

Result<WavHeader> read_wav_header(const std::filesystem::path& path) {
    HeaderBytes bytes(path);
    if (!bytes.open()) return Error("WAV: cannot open file");
    unsigned char riff[12];
    if (!bytes.read(0, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return Error("WAV: no RIFF/WAVE header");

    WavHeader header;
    header.riff_end = 8 + std::uint64_t{le32(riff + 4)};
    std::uint16_t block_align = 0;
    bool have_format = false;
    std::uint64_t offset = sizeof riff;
    // Every pass moves offset on by at least the 8 bytes of a chunk header, so a file without a
    // data chunk ends in a failed read.
    while (true) {
        unsigned char chunk[8];
        if (!bytes.read(offset, chunk, sizeof chunk)) return Error("WAV: no data chunk");
        offset += sizeof chunk;
        const std::uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The fields read below reach up to byte 15 of the chunk.
            if (size < 16) return Error("WAV: format chunk too short");
            std::array<unsigned char, 40> fmt{};
            // At most 40 bytes are copied, however large the chunk claims to be.
            const std::size_t take = std::min<std::size_t>(size, fmt.size());
            if (!bytes.read(offset, fmt.data(), take)) return Error("WAV: truncated format chunk");
            std::uint16_t tag = le16(&fmt[0]);
            header.channels = le16(&fmt[2]);
            header.sample_rate = le32(&fmt[4]);
            block_align = le16(&fmt[12]);
            header.bits_per_sample = le16(&fmt[14]);
            if (tag == kFormatExtensible) {
                // The sub-format tag occupies bytes 24 and 25, so 26 bytes must have been read.
                if (take < 26) return Error("WAV: truncated extensible format");
                tag = le16(&fmt[24]);  // first two bytes of the sub-format GUID
            }
            if (tag != kFormatPcm && tag != kFormatFloat) return Error("WAV: unsupported format");
            header.float_samples = tag == kFormatFloat;
            if (header.channels == 0) return Error("WAV: zero channels");
            if (header.bits_per_sample == 0) return Error("WAV: zero bits per sample");
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // From here channels and bits_per_sample are known to be nonzero, which the divisions
            // below depend on.
            if (!have_format) return Error("WAV: data before format");
            // The block alignment tells the container size: 8 bytes over 2 channels is 4 per
            // sample, even when only 24 bits are used. When it gives 0, the bits are rounded up to
            // bytes, 24 giving 3.
            std::uint32_t bytes_per_sample = block_align / header.channels;
            if (bytes_per_sample == 0) bytes_per_sample = (header.bits_per_sample + 7u) / 8u;
            // A header may claim more than the file holds (a recording cut short): count only
            // the bytes present.
            const std::uint64_t present = bytes.file_size() > offset ? bytes.file_size() - offset : 0;
            // With 1000 bytes declared at offset 44 of a 544-byte file, 500 count, which is 250
            // samples of 2 bytes. data_size below keeps the declared 1000, so describes_its_bytes
            // can see the difference.
            header.total_samples = std::min<std::uint64_t>(size, present) / bytes_per_sample;
            header.bytes_per_sample = bytes_per_sample;
            header.data_size = size;
            header.file_size = bytes.file_size();
            header.data_end = offset + size + (size & 1);
            return header;
        }
        offset += size + (size & 1);  // chunks are padded to even sizes
    }
}

}  // namespace rec
