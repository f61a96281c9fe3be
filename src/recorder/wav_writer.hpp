#pragma once
// 16-bit integer WAV files: canonical header for 1–2 channels, extensible header for more.
// The header is written at creation with both sizes 0; they are rewritten (to the whole frames
// that reached the file) by every flush, by completion and when the writer is dropped, so an
// interrupted recording, or one cut short by a full disk, is still a playable file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace rec {

class WavWriter {
public:
    static constexpr std::size_t buffer_size = 8192;
    // The most data a WAV file can describe: the RIFF size (header − 8 + data) fits 32 bits.
    static std::uint64_t max_data_bytes(std::uint16_t channels);

    // Creates (or truncates) the file. `data_limit` caps the data bytes (tests lower it).
    static Result<WavWriter> create(const std::filesystem::path& path, std::uint16_t channels,
                                    std::uint32_t sample_rate,
                                    std::optional<std::uint64_t> data_limit = std::nullopt);

    WavWriter(WavWriter&& other) noexcept;
    WavWriter& operator=(WavWriter&& other) noexcept;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    ~WavWriter();  // rewrites the sizes and closes, ignoring errors

    // Fails, writing nothing, when a whole frame starting here would pass the size limit.
    Result<void> write_sample(std::int16_t sample);
    // `count` samples in a row: what write_sample does for each, in bulk.
    Result<void> write_samples(const std::int16_t* samples, std::size_t count);
    // Writes out the buffer and rewrites the sizes.
    Result<void> flush();
    // The last flush, then closes the file.
    Result<void> complete();

    std::uint64_t data_bytes() const { return data_bytes_; }
    std::uint32_t header_size() const { return header_size_; }

private:
    WavWriter() = default;
    Result<void> write_out();
    Result<void> rewrite_sizes();
    void cut_to_whole_frames();
    std::uint64_t whole_frame_bytes() const;
    void close_quietly();

    int fd_ = -1;
    std::uint16_t channels_ = 0;
    std::uint32_t header_size_ = 0;
    std::uint64_t data_bytes_ = 0;     // counted when a sample is accepted
    std::uint64_t file_bytes_ = 0;     // bytes that reached the file, header included
    std::uint64_t data_limit_ = 0;
    std::uint64_t samples_ = 0;
    std::vector<std::uint8_t> buffer_;
};

// The recording thread's writer: 16-bit integer samples; context "创建 WAV 失败".
Result<WavWriter> create_wav_writer(const std::filesystem::path& path, std::uint16_t channels,
                                    std::uint32_t sample_rate);

}  // namespace rec
