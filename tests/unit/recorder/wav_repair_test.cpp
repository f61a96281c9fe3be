/*
 * Checks that WAV files cut off by a killed writer get their header sizes corrected, and that
 * other files stay as they are. Each test builds files byte by byte, runs the repair over the
 * folder, and compares the returned count and the bytes afterwards. The sizes sit at fixed offsets
 * in a 44-byte header, so the helpers and checks hold only for that layout.
 */
#include "recorder/wav_repair.hpp"

#include <gtest/gtest.h>


#include "fakes/wav_fixture.hpp"
#include "recorder/wav_writer.hpp"

namespace rec {
namespace {

namespace fs = std::filesystem;

using fakes::read_text_file;
using fakes::write_text_file;

// The sizes a header counts: its RIFF size and its data size.
std::pair<std::uint32_t, std::uint32_t> sizes_of(const std::string& bytes) {
    // Each char goes through uint8_t first, because a signed char of 0x80 or more would otherwise
    // extend its sign into the higher bytes.
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
               std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 | std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
    };
    // The RIFF size is at offset 4 and the data size at offset 40, both little-endian.
    return {u32(4), u32(40)};
}

// A file as a killed writer leaves it: the header counts `counted` frames (both sizes 0 before
// the first rewrite), the file holds more.
std::string cut_file(std::uint16_t channels, std::uint32_t counted, std::size_t extra_bytes) {
    std::string bytes = testing::wav_bytes(48000, channels, counted);
    // A complete header without samples would have a RIFF size of 36, so it is zeroed to look like
    // one never rewritten.
    if (counted == 0) bytes.replace(4, 4, std::string(4, '\0'));
    bytes.append(extra_bytes, '\x11');
    return bytes;
}

class WavRepair : public ::testing::Test {
protected:
    fakes::TempDir dir;
};

TEST_F(WavRepair, CountsTheWholeFramesOfCutFilesInItsOwnLayoutOnly) {
    struct Case {
        const char* name;
        std::string bytes;
        bool repaired;
        std::uint32_t data;  // the data size afterwards
    };
    std::string list_after = testing::wav_bytes(48000, 2, 10);
    // The explicit length of 4 keeps the zero bytes of the chunk size. The bytes after the data
    // are then a chunk of their own and must not be counted as samples.
    list_after += std::string("LIST") + std::string("\x04\0\0\0", 4) + "INFO";
    std::string eight_bits = testing::wav_bytes(8000, 1, 0, 8);
    eight_bits.append(100, '\x80');
    std::string extensible = cut_file(2, 0, 400);
    // Offset 16 is the low byte of the fmt chunk's size.
    extensible[16] = 40;  // a 40-byte fmt chunk: another layout
    // Stereo 16-bit frames take 4 bytes and mono ones 2. "killed later" counts 96000 frames and
    // holds 50000 more, so 146000 * 4 bytes. The mono file has 15 extra bytes: 7 whole frames join
    // the 10 counted ones, and the odd byte stays uncounted.
    const std::vector<Case> cases = {
        {"killed before the first rewrite.wav", cut_file(2, 0, 4 * 1000), true, 4 * 1000},
        {"killed later.WAV", cut_file(2, 96000, 4 * 50000), true, 4 * 146000},
        {"mono with half a frame.wav", cut_file(1, 10, 2 * 7 + 1), true, 2 * 17},
        {"complete.wav", cut_file(2, 500, 0), false, 4 * 500},
        {"less than a frame more.wav", cut_file(2, 500, 3), false, 4 * 500},
        {"header claims more.wav", cut_file(2, 500, 0).substr(0, 44 + 4 * 100), false, 4 * 500},
        {"chunk after the data.wav", list_after, false, 4 * 10},
        {"eight bits.wav", eight_bits, false, 0},
        {"other layout.wav", extensible, false, 0},
        {"sizes that disagree.wav", cut_file(2, 0, 400).replace(4, 4, std::string("\x30\0\0\0", 4)), false, 0},
        {"not a recording.mp3", cut_file(2, 0, 400), false, 0},
    };
    for (const auto& c : cases) write_text_file(dir / c.name, c.bytes);
    // The link leads to a file that needs the repair, but it must not add to the expected count.
    fs::create_symlink(dir / "killed before the first rewrite.wav", dir / "link.wav");

    int expected = 0;
    for (const auto& c : cases) expected += c.repaired;
    EXPECT_EQ(repair_cut_wav_headers(dir.path()), expected);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string after = read_text_file(dir / c.name);
        // An incomplete last frame is left in the file, not trimmed.
        ASSERT_EQ(after.size(), c.bytes.size());  // only the header's sizes ever change
        EXPECT_EQ(after.substr(44), c.bytes.substr(44));
        if (!c.repaired) {
            EXPECT_EQ(after, c.bytes);
            continue;
        }
        // The RIFF size covers the 36 header bytes after it plus the data, so 4000 data bytes give
        // 4036.
        EXPECT_EQ(sizes_of(after), std::make_pair(36 + c.data, c.data));
        EXPECT_EQ(after.substr(8, 32), c.bytes.substr(8, 32));
    }
    EXPECT_EQ(repair_cut_wav_headers(dir.path()), 0);  // nothing left to do
}

TEST_F(WavRepair, LeavesTheRecordingInProgressAlone) {
    const fs::path path = dir / "recording.wav";
    auto writer = WavWriter::create(path, 2, 48000).value();
    // 10000 samples of two bytes are 20000 bytes, or 5000 stereo frames, the size expected once
    // the writer completes.
    for (int i = 0; i < 2 * 5000; ++i) ASSERT_TRUE(writer.write_sample(3).ok());
    // The buffer went out in pieces, the sizes were not rewritten yet.
    const std::string before = read_text_file(path);
    ASSERT_GT(before.size(), 44u);
    ASSERT_EQ(sizes_of(before).second, 0u);
    // The data size is 0 although samples are on disk, just as in a cut file. What differs is that
    // the writer still has the file open.
    EXPECT_EQ(repair_cut_wav_headers(dir.path()), 0);
    EXPECT_EQ(read_text_file(path), before);
    ASSERT_TRUE(writer.complete().ok());
    EXPECT_EQ(sizes_of(read_text_file(path)).second, 4u * 5000u);
}

}  // namespace
}  // namespace rec
