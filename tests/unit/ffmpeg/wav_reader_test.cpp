/*
 * Checks read_wav_header against WAV files built byte by byte: which headers it accepts, which it
 * refuses, and what it makes of sizes that disagree with the bytes on disk. fmt and extensible
 * produce the body of a fmt chunk, and wav_with wraps such a body, optional chunks and silent data
 * into a whole file. The file tests write these bytes to a temporary folder, read them back and
 * look at the header or the refusal. Two answers are kept apart: frames() counts what is really
 * present, while describes_its_bytes() tells whether the declared sizes fit the file.
 */
#include "ffmpeg/wav_reader.hpp"

#include <gtest/gtest.h>

#include "fakes/wav_fixture.hpp"

namespace rec {
namespace {

using namespace rec::testing;

// A header with the given fmt chunk body and extra chunks before data.
std::string wav_with(const std::string& fmt_body, const std::string& before_data, std::uint32_t data_bytes) {
    std::string s = "RIFF";
    // The RIFF size stays 0, yet rows built here must still be read, so that field is no condition
    // for accepting a header.
    put_le(s, 0, 4);
    s += "WAVE";
    s += "fmt ";
    put_le(s, fmt_body.size(), 4);
    s += fmt_body;
    s += before_data;
    s += "data";
    put_le(s, data_bytes, 4);
    s.append(data_bytes, '\0');
    return s;
}

std::string fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    std::string f;
    put_le(f, tag, 2);
    put_le(f, channels, 2);
    put_le(f, rate, 4);
    // Bytes per second, then bytes per frame: 48000 Hz, 2 channels and 16 bits give 192000 and 4.
    put_le(f, rate * channels * bits / 8, 4);
    put_le(f, channels * bits / 8, 2);
    put_le(f, bits, 2);
    return f;
}

std::string extensible(std::uint16_t sub_format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    std::string f = fmt(0xFFFE, channels, rate, bits);
    // Counts the extension bytes that follow: 2 for the bits, 4 for the channel mask and 16 for
    // the sub-format.
    put_le(f, 22, 2);
    put_le(f, bits, 2);
    put_le(f, 0x3F, 4);
    put_le(f, sub_format, 2);
    // The explicit length keeps the zero bytes; without it the string would end at the first one
    // and the chunk would be too short.
    f += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    return f;
}

TEST(WavReader, HeadersItReads) {
    fakes::TempDir t;
    std::string list = "LIST";
    // The declared 25 leaves out the pad byte; a reader that forgets to step over it looks for the
    // next chunk one byte early.
    put_le(list, 25, 4);
    list += std::string(25, 'i') + '\0';  // odd size: one pad byte
    struct Case {
        const char* name;
        std::string bytes;
        std::uint16_t channels;
        std::uint32_t rate;
        std::uint64_t frames;
    } cases[] = {
        {"canonical 44 bytes", wav_bytes(44100, 2, 441), 2, 44100, 441},
        {"LIST before data", wav_with(fmt(1, 2, 48000, 16), list, 4 * 960), 2, 48000, 960},
        {"float", wav_with(fmt(3, 1, 8000, 32), "", 4 * 80), 1, 8000, 80},
        {"extensible six channels", wav_with(extensible(1, 6, 44100, 16), list, 12 * 100), 6, 44100, 100},
        {"header only", wav_bytes(44100, 2, 0), 2, 44100, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::write_text_file(t / "a.wav", c.bytes);
        const auto h = read_wav_header(t / "a.wav");
        ASSERT_TRUE(h) << h.error().message();
        EXPECT_EQ(h->channels, c.channels);
        EXPECT_EQ(h->sample_rate, c.rate);
        EXPECT_EQ(h->frames(), c.frames);
    }
}

TEST(WavReader, CountsOnlyTheFramesPresent) {
    fakes::TempDir t;
    // A header that claims 1000 frames over a file cut short after 10 and a half.
    std::string bytes = wav_bytes(8000, 2, 1000).substr(0, 44 + 10 * 4 + 2);
    fakes::write_text_file(t / "a.wav", bytes);
    auto h = read_wav_header(t / "a.wav");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->frames(), 10u);
    // Nothing is left after the 44 header bytes: the header still reads, with no frames.
    fakes::write_text_file(t / "a.wav", bytes.substr(0, 44));
    h = read_wav_header(t / "a.wav");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->frames(), 0u);
    // Bytes after the data chunk do not count as frames.
    fakes::write_text_file(t / "a.wav", wav_bytes(8000, 2, 10) + std::string(400, 'x'));
    // Here the declared size is the limit: without it the 400 extra bytes would add 100 frames of
    // 4 bytes.
    EXPECT_EQ(read_wav_header(t / "a.wav")->frames(), 10u);
}

TEST(WavReader, HeadersItRefuses) {
    fakes::TempDir t;
    // The tag 0x55 appears once directly and once as the sub-format, so a reader must look behind
    // 0xFFFE. Cutting at 36 bytes ends the file right after the fmt chunk.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"not RIFF", "RIFX" + std::string(40, '\0')},
        {"compressed", wav_bytes(8000, 1, 10, 16, 0x55)},
        {"extensible compressed", wav_with(extensible(0x55, 2, 44100, 16), "", 40)},
        {"zero channels", wav_bytes(8000, 0, 10)},
        {"zero bits", wav_with(fmt(1, 2, 8000, 0), "", 40)},
        {"no data chunk", wav_bytes(8000, 1, 0).substr(0, 36)},
        {"data before fmt", std::string("RIFF\0\0\0\0WAVEdata\0\0\0\0", 20) + std::string(8, '\0')},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        fakes::write_text_file(t / "a.wav", bytes);
        EXPECT_FALSE(read_wav_header(t / "a.wav"));
    }
    EXPECT_FALSE(read_wav_header(t / "missing.wav"));
}

// A result whose writer never came back to its header (ffmpeg on a full disk leaves the
// placeholders 0xFFFFFFFF) or whose data stops short does not describe its bytes.
TEST(WavReader, HeaderDescribesItsBytes) {
    fakes::TempDir t;
    const std::string whole = wav_bytes(48000, 2, 1000);
    std::string placeholders = whole;
    // In the 44-byte header, bytes 4 to 7 hold the RIFF size and bytes 40 to 43 the data size.
    placeholders.replace(4, 4, std::string(4, '\xFF'));
    placeholders.replace(40, 4, std::string(4, '\xFF'));
    const struct {
        const char* name;
        std::string bytes;
        bool described;
    } cases[] = {
        {"whole", whole, true},
        {"placeholder sizes", placeholders, false},
        {"data cut short", whole.substr(0, whole.size() - 4), false},
        {"bytes after the declared data", whole + std::string(10, '\0'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::write_text_file(t / "r.wav", c.bytes);
        const auto h = read_wav_header(t / "r.wav");
        ASSERT_TRUE(h);
        EXPECT_EQ(h->describes_its_bytes(), c.described);
    }
}

TEST(WavReader, DurationUsesFramesOverRate) {
    WavHeader h;
    h.channels = 2;
    h.sample_rate = 48000;
    h.total_samples = 2 * 24000 + 1;  // an odd sample is dropped by the integer division
    EXPECT_DOUBLE_EQ(h.duration_secs(), 0.5);
    // With a rate of 0 the result equals the frame count, as if the rate were 1, instead of
    // infinity.
    h.sample_rate = 0;
    EXPECT_DOUBLE_EQ(h.duration_secs(), 24000.0);
}

}  // namespace
}  // namespace rec
