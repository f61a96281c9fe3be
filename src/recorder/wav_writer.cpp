#include "recorder/wav_writer.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "recorder/texts.hpp"

namespace rec {
namespace {

constexpr std::uint32_t canonical_header = 44;
constexpr std::uint32_t extensible_header = 68;

std::uint32_t header_size_for(std::uint16_t channels) {
    return channels <= 2 ? canonical_header : extensible_header;
}

Error os_error(const char* what) {
    const int code = errno;
    return Error(std::string(what) + ": " + std::strerror(code) + " (os error " + std::to_string(code) + ")");
}

void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_tag(std::vector<std::uint8_t>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// The header with both sizes 0.
std::vector<std::uint8_t> header_bytes(std::uint16_t channels, std::uint32_t rate) {
    const std::uint16_t block_align = static_cast<std::uint16_t>(channels * 2);
    std::vector<std::uint8_t> h;
    put_tag(h, "RIFF");
    put32(h, 0);
    put_tag(h, "WAVE");
    put_tag(h, "fmt ");
    if (channels <= 2) {
        put32(h, 16);
        put16(h, 1);
    } else {
        put32(h, 40);
        put16(h, 0xFFFE);
    }
    put16(h, channels);
    put32(h, rate);
    put32(h, rate * block_align);
    put16(h, block_align);
    put16(h, 16);
    if (channels > 2) {
        put16(h, 22);  // extra size
        put16(h, 16);  // valid bits
        const unsigned mask_bits = std::min<unsigned>(channels, 18);
        put32(h, static_cast<std::uint32_t>((1u << mask_bits) - 1));
        static const std::uint8_t pcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        h.insert(h.end(), pcm, pcm + 16);
    }
    put_tag(h, "data");
    put32(h, 0);
    return h;
}

// Adds to `put` every byte that reached the file, also when a later part fails (a full disk).
Result<void> write_all(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t& put) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error("write");
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        put += static_cast<std::uint64_t>(n);
    }
    return {};
}

Result<void> pwrite32(int fd, std::uint32_t value, off_t offset) {
    std::uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
    if (::pwrite(fd, b, 4, offset) != 4) return os_error("write");
    return {};
}

}  // namespace

std::uint64_t WavWriter::max_data_bytes(std::uint16_t channels) {
    const std::uint64_t block = std::uint64_t(channels) * 2;
    const std::uint64_t room = 0xFFFFFFFFull - (header_size_for(channels) - 8);
    return block == 0 ? 0 : room / block * block;
}

Result<WavWriter> WavWriter::create(const std::filesystem::path& path, std::uint16_t channels,
                                    std::uint32_t sample_rate, std::optional<std::uint64_t> data_limit) {
    if (channels == 0) return Error("a WAV file needs at least one channel");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return os_error("open");
    // Held while the file is written, so the start-up repair of another instance leaves it alone.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    WavWriter w;
    w.fd_ = fd;
    w.channels_ = channels;
    w.header_size_ = header_size_for(channels);
    w.data_limit_ = std::min(max_data_bytes(channels), data_limit.value_or(UINT64_MAX));
    // The header goes out at once: a file that cannot take it (a full disk) fails here, before
    // any recording is announced.
    const auto header = header_bytes(channels, sample_rate);
    if (auto r = write_all(fd, header.data(), header.size(), w.file_bytes_); !r) {
        ::close(std::exchange(w.fd_, -1));
        return std::move(r).error();
    }
    w.buffer_.reserve(buffer_size + std::size_t(channels) * 2);
    return w;
}

WavWriter::WavWriter(WavWriter&& o) noexcept { *this = std::move(o); }

WavWriter& WavWriter::operator=(WavWriter&& o) noexcept {
    if (this != &o) {
        close_quietly();
        fd_ = std::exchange(o.fd_, -1);
        channels_ = o.channels_;
        header_size_ = o.header_size_;
        data_bytes_ = o.data_bytes_;
        file_bytes_ = o.file_bytes_;
        data_limit_ = o.data_limit_;
        samples_ = o.samples_;
        buffer_ = std::move(o.buffer_);
    }
    return *this;
}

WavWriter::~WavWriter() { close_quietly(); }

void WavWriter::close_quietly() {
    if (fd_ < 0) return;
    (void)write_out();
    (void)rewrite_sizes();
    ::close(fd_);
    fd_ = -1;
}

Result<void> WavWriter::write_sample(std::int16_t sample) {
    if (fd_ < 0) return Error("the WAV file is closed");
    if (samples_ % channels_ == 0 && data_bytes_ + std::uint64_t(channels_) * 2 > data_limit_)
        return Error(texts::wav_size_limit);
    const auto u = static_cast<std::uint16_t>(sample);
    buffer_.push_back(static_cast<std::uint8_t>(u));
    buffer_.push_back(static_cast<std::uint8_t>(u >> 8));
    ++samples_;
    data_bytes_ += 2;
    // Out in whole frames only, so a failed write can always be cut back to a frame boundary.
    if (buffer_.size() >= buffer_size && samples_ % channels_ == 0) return write_out();
    return {};
}

Result<void> WavWriter::write_samples(const std::int16_t* samples, std::size_t count) {
    const std::size_t frame_samples = channels_;
    // Whole frames from a frame boundary go in bulk; anything else sample by sample.
    std::size_t at = 0;
    while (count - at >= frame_samples && samples_ % channels_ == 0) {
        if (fd_ < 0) return Error("the WAV file is closed");
        const std::uint64_t frame_bytes = std::uint64_t(channels_) * 2;
        const std::uint64_t room = data_bytes_ >= data_limit_ ? 0 : (data_limit_ - data_bytes_) / frame_bytes;
        if (room == 0) return Error(texts::wav_size_limit);
        const std::size_t buffered_frames = buffer_.size() < buffer_size ? (buffer_size - buffer_.size()) / frame_bytes : 0;
        const std::size_t frames = std::min<std::uint64_t>(
            {(count - at) / frame_samples, room, std::max<std::size_t>(1, buffered_frames)});
        const std::size_t n = frames * frame_samples;
        const std::size_t old_size = buffer_.size();
        buffer_.resize(old_size + n * 2);
        std::uint8_t* out = buffer_.data() + old_size;
        for (std::size_t i = 0; i < n; ++i) {
            const auto u = static_cast<std::uint16_t>(samples[at + i]);
            out[2 * i] = static_cast<std::uint8_t>(u);
            out[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
        }
        samples_ += n;
        data_bytes_ += n * 2;
        at += n;
        if (buffer_.size() >= buffer_size)
            if (auto r = write_out(); !r) return r;
    }
    for (; at < count; ++at)
        if (auto r = write_sample(samples[at]); !r) return r;
    return {};
}

Result<void> WavWriter::write_out() {
    if (buffer_.empty()) return {};
    const std::uint64_t before = file_bytes_;
    auto r = write_all(fd_, buffer_.data(), buffer_.size(), file_bytes_);
    if (r) {
        buffer_.clear();
        return r;
    }
    // What reached the file as whole frames leaves the buffer; the rest waits for the next try
    // (a later flush, completion, or the drop), so room that comes back loses nothing.
    cut_to_whole_frames();
    if (file_bytes_ < before) buffer_.clear();  // the cut went behind this buffer: it cannot follow on
    else buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(file_bytes_ - before));
    return r;
}

// After a failed write: the file ends with the last whole frame that reached it, so the header
// covers it exactly and later writes continue from there.
void WavWriter::cut_to_whole_frames() {
    const std::uint64_t keep = header_size_ + whole_frame_bytes();
    if (keep == file_bytes_) return;
    if (::ftruncate(fd_, static_cast<off_t>(keep)) != 0) return;
    ::lseek(fd_, static_cast<off_t>(keep), SEEK_SET);
    file_bytes_ = keep;
}

std::uint64_t WavWriter::whole_frame_bytes() const {
    const std::uint64_t block = std::uint64_t(channels_) * 2;
    return file_bytes_ > header_size_ ? (file_bytes_ - header_size_) / block * block : 0;
}

Result<void> WavWriter::rewrite_sizes() {
    if (file_bytes_ < header_size_) return Error("the WAV header was not written");
    const auto data = static_cast<std::uint32_t>(whole_frame_bytes());
    if (auto r = pwrite32(fd_, header_size_ - 8 + data, 4); !r) return r;
    return pwrite32(fd_, data, header_size_ - 4);
}

Result<void> WavWriter::flush() {
    if (fd_ < 0) return Error("the WAV file is closed");
    auto written = write_out();
    auto sized = rewrite_sizes();  // also after a failed write: the header covers what reached the file
    return written ? sized : written;
}

Result<void> WavWriter::complete() {
    auto r = flush();
    if (fd_ >= 0) {
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0 && r) return os_error("close");
    }
    return r;
}

Result<WavWriter> create_wav_writer(const std::filesystem::path& path, std::uint16_t channels,
                                    std::uint32_t sample_rate) {
    auto w = WavWriter::create(path, channels, sample_rate);
    if (!w) return std::move(w).error().context(texts::create_wav_failed);
    return w;
}

}  // namespace rec
