/*
 * Checks how the length of a recording is found: from MP3 frame headers, from an estimate over a
 * whole MP3 file, from a WAV header or from what ffmpeg prints. Small builders make the MP3
 * frames, and a FakeFfmpeg script prints nine seconds and records its calls, so a result of 9.0 or
 * a call count shows which path was taken. The cache tests share one pattern: measure, change the
 * file, its time or the given size, measure again, and see whether the old answer comes back.
 */
#include "library/duration.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fakes/fake_ffmpeg.hpp"
#include "fakes/wav_fixture.hpp"
#include "ffmpeg/mp3_frames.hpp"

namespace rec {
namespace {

namespace fs = std::filesystem;
using namespace rec::testing;
using Buf = std::vector<std::uint8_t>;

// MPEG-1 Layer III, 128 kbit/s, 44100 Hz: FF FB 90 xx (stereo: xx < C0).
Buf frame(std::uint8_t b2 = 0x90, std::uint8_t b3 = 0x44, std::size_t length = 417) {
    // Zero filling keeps further sync bytes out of the body, so the next header is found only
    // where a test puts one.
    Buf f(length, 0);
    f[0] = 0xFF;
    f[1] = 0xFB;
    f[2] = b2;
    f[3] = b3;
    return f;
}

void append(Buf& to, const Buf& what) { to.insert(to.end(), what.begin(), what.end()); }

// Overwrites four bytes in place, highest first: 1000 becomes 00 00 03 E8. The buffer must already
// reach at + 4, as nothing is checked here.
void put_be(Buf& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

std::string as_string(const Buf& b) { return std::string(b.begin(), b.end()); }

TEST(Mp3Frames, HeaderAndLength) {
    // The second frame starts at 417, where the first header's length says the next one must be,
    // and so confirms it.
    Buf two = frame();
    append(two, frame());
    const auto h = find_first_mp3_frame(two);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->offset, 0u);
    EXPECT_EQ(h->bitrate, 128u);
    EXPECT_EQ(h->sample_rate, 44100u);
    EXPECT_EQ(h->layer, 3);
    EXPECT_TRUE(h->mpeg1);
    EXPECT_FALSE(h->mono);
    // 144 * 128000 / 44100 is 417.9, cut down to 417; the padding flag adds one byte.
    EXPECT_EQ(mp3_frame_length(*h), 417u);
    Mp3FrameHeader padded = *h;
    padded.padding = 1;
    EXPECT_EQ(mp3_frame_length(padded), 418u);
}

TEST(Mp3Frames, FalseSyncIsSkippedAndLastFrameAccepted) {
    // A header-like pattern at 0 whose successor at 417 is no header; the real frame starts at 10.
    Buf b = frame(0x90, 0x44, 10);
    append(b, frame());
    append(b, frame());
    // The frame at 10 is confirmed by the header at 427, which is 10 + 417.
    EXPECT_EQ(find_first_mp3_frame(b)->offset, 10u);

    // Reserved values are refused outright.
    for (const std::uint8_t b2 : {0x00, 0xF0, 0x9C}) {
        // The top four bits are the bitrate index and the next two the sample rate index. 0x00 has
        // bitrate index 0 and 0xF0 has 15, neither of which names a bitrate; 0x9C has the reserved
        // rate index 3.
        Buf bad = frame(b2);
        append(bad, frame(b2));
        EXPECT_FALSE(find_first_mp3_frame(bad)) << int(b2);
    }
    // No room for a following header: accepted without the test.
    EXPECT_EQ(find_first_mp3_frame(frame(0x90, 0x44, 420))->offset, 0u);
    // Three bytes cannot hold the four-byte header.
    EXPECT_FALSE(find_first_mp3_frame(Buf{0xFF, 0xFB, 0x90}));
}

TEST(Mp3Frames, XingTag) {
    Buf b = frame(0x90, 0x44, 417);
    // In an MPEG-1 stereo frame the tag follows 4 header bytes and 32 bytes of side information,
    // so it sits at 36. The flags come at 40, and the frame count at 44 counts only if the lowest
    // flag bit is set.
    std::copy_n("Xing", 4, b.begin() + 36);
    put_be(b, 40, 1);
    put_be(b, 44, 1000);
    const auto h = find_first_mp3_frame(b);
    ASSERT_TRUE(h);
    // 1000 frames of 1152 samples at 44100 Hz last 26.122 s.
    EXPECT_NEAR(xing_duration(b, h->offset, *h).value(), 26.122, 0.001);

    Buf no_flag = b;
    put_be(no_flag, 40, 2);
    EXPECT_FALSE(xing_duration(no_flag, 0, *h));
    Buf no_frames = b;
    // A count of 0 gives no duration at all, not a duration of 0.
    put_be(no_frames, 44, 0);
    EXPECT_FALSE(xing_duration(no_frames, 0, *h));
    Mp3FrameHeader mono = *h;
    mono.mono = true;  // the tag would sit at 21
    EXPECT_FALSE(xing_duration(b, 0, mono));
}

TEST(Mp3Estimate, ConstantBitrateAndTags) {
    fakes::TempDir t;
    // 1,000,000 audio bytes at 128 kbit/s.
    Buf audio;
    while (audio.size() + 417 <= 1'000'000) append(audio, frame());
    // 2398 whole frames fill 999,966 bytes; zeros bring the file to the exact size, and 1,000,000
    // * 8 / 128,000 is 62.5.
    audio.resize(1'000'000, 0);
    fakes::write_text_file(t / "cbr.mp3", as_string(audio));
    EXPECT_DOUBLE_EQ(estimate_mp3_duration(t / "cbr.mp3").value(), 62.5);

    Buf tagged = audio;
    // The tag replaces the last 128 bytes instead of adding to them, so less audio is left to
    // count.
    std::copy_n("TAG", 3, tagged.end() - 128);
    fakes::write_text_file(t / "tag.mp3", as_string(tagged));
    EXPECT_DOUBLE_EQ(estimate_mp3_duration(t / "tag.mp3").value(), (1'000'000 - 128) * 8.0 / 128000);

    // An ID3v2 tag of 100 bytes is skipped before the frames.
    Buf id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 100};
    // The tag's own 10 header bytes are not part of the declared 100, so the frames start at 110.
    id3.resize(110, 0);
    append(id3, audio);
    fakes::write_text_file(t / "id3.mp3", as_string(id3));
    EXPECT_DOUBLE_EQ(estimate_mp3_duration(t / "id3.mp3").value(), 62.5);

    // An ID3v2 size that reaches past the end: no estimate.
    Buf big = {'I', 'D', '3', 4, 0, 0, 0, 0, 0x7F, 0x7F};
    // Each size byte carries seven bits: 127 * 128 + 127 is 16383, far beyond these 300 bytes.
    big.resize(300, 0);
    fakes::write_text_file(t / "big.mp3", as_string(big));
    EXPECT_FALSE(estimate_mp3_duration(t / "big.mp3"));

    const Buf one = frame();
    // The frame header is intact, but 127 bytes are too few for an estimate.
    fakes::write_text_file(t / "small.mp3", as_string(Buf(one.begin(), one.begin() + 127)));
    EXPECT_FALSE(estimate_mp3_duration(t / "small.mp3"));
    fakes::write_text_file(t / "noise.mp3", std::string(4000, 'x'));
    EXPECT_FALSE(estimate_mp3_duration(t / "noise.mp3"));
}

TEST(MeasureDuration, WavFromHeaderOnly) {
    fakes::TempDir t;
    // Were ffmpeg asked for any of these files, the answer would be 9, which no check below
    // expects.
    FakeFfmpeg fake(t.path(), "echo '  Duration: 00:00:09.00' >&2");
    const FfmpegLocator locate = [&]() -> Result<fs::path> { return fake.path(); };
    write_wav(t / "a.wav", 8000, 2, 12000);
    fakes::write_text_file(t / "header.wav", wav_bytes(8000, 2, 0));
    fakes::write_text_file(t / "zero.WAV", wav_bytes(8000, 0, 100));
    fakes::write_text_file(t / "mp3in.wav", wav_bytes(8000, 1, 100, 16, 0x55));

    EXPECT_DOUBLE_EQ(measure_recording_duration(t / "a.wav", 44 + 48000, locate), 1.5);
    EXPECT_DOUBLE_EQ(measure_recording_duration(t / "header.wav", 44, locate), 0);
    // A refused header means 0, with no second try through ffmpeg.
    EXPECT_DOUBLE_EQ(measure_recording_duration(t / "zero.WAV", 244, locate), 0);
    EXPECT_DOUBLE_EQ(measure_recording_duration(t / "mp3in.wav", 244, locate), 0);
    EXPECT_TRUE(fake.calls().empty());  // a WAV never asks ffmpeg
}

// Whole seconds only, since the cache compares no finer; -1 if the file cannot be examined.
std::int64_t modified_secs(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

TEST(MeasureDuration, WavCachedOnlyOnceItsHeaderDescribesTheWholeFile) {
    fakes::TempDir t;
    const FfmpegLocator locate = []() -> Result<fs::path> { return Error("no ffmpeg"); };
    const std::string final_header = wav_bytes(8000, 2, 12000);  // 1.5 s
    const std::string double_rate = wav_bytes(16000, 2, 12000);  // the same bytes read as 0.75 s
    const auto size = static_cast<std::int64_t>(final_header.size());
    std::string sizes_behind = final_header;  // as the recorder leaves it between two flushes
    // RIFF size 36 and data size 0 are what a 44-byte file without samples declares, so the first
    // reading gives 0 s although the samples are there.
    sizes_behind.replace(4, 4, std::string("\x24\0\0\0", 4)).replace(40, 4, std::string(4, '\0'));
    std::string between_updates = final_header;  // the RIFF size written, the data size not yet
    between_updates.replace(40, 4, std::string(4, '\0'));

    struct Case {
        const char* name;
        std::string first;
        double first_secs;
        bool being_recorded;
        double after_rewrite;  // the same size and second, now holding double_rate
    };
    const Case cases[] = {
        {"complete.wav", final_header, 1.5, false, 1.5},  // cached
        {"recorded.wav", final_header, 1.5, true, 0.75},  // never cached while recorded
        {"behind.wav", sizes_behind, 0, false, 0.75},
        {"between.wav", between_updates, 0, false, 0.75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = t / c.name;
        fakes::write_text_file(p, c.first);
        EXPECT_DOUBLE_EQ(measure_recording_duration(p, size, modified_secs(p), c.being_recorded, locate), c.first_secs);
        // Size and last-write second stay the same, so 1.5 afterwards can only come from the cache
        // and 0.75 only from a fresh read.
        ASSERT_TRUE(rewrite_keeping_time(p, double_rate));
        EXPECT_DOUBLE_EQ(measure_recording_duration(p, size, modified_secs(p), c.being_recorded, locate),
                         c.after_rewrite);
    }
    // A recorded file is not served an entry that a listing before the recording stored.
    const fs::path p = t / "complete.wav";
    EXPECT_DOUBLE_EQ(measure_recording_duration(p, size, modified_secs(p), true, locate), 0.75);
    // A new last-write second makes the complete header be read again.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    EXPECT_DOUBLE_EQ(measure_recording_duration(p, size, modified_secs(p), false, locate), 0.75);
}

TEST(MeasureDuration, CacheUntilSizeOrSecondChanges) {
    fakes::TempDir t;
    FakeFfmpeg fake(t.path(), "echo '  Duration: 00:00:09.00' >&2");
    FakeFfmpeg failing(t.path(), "echo nothing >&2; exit 1", "failing-ffmpeg");
    const FfmpegLocator locate = [&]() -> Result<fs::path> { return fake.path(); };
    const FfmpegLocator locate_failing = [&]() -> Result<fs::path> { return failing.path(); };
    const fs::path garbage = t / "x.mp3";
    // No sync byte occurs in this text, so the MP3 estimate fails and ffmpeg has to be asked.
    fakes::write_text_file(garbage, std::string(200, 'g'));

    EXPECT_DOUBLE_EQ(measure_recording_duration(garbage, 200, locate), 9.0);
    EXPECT_DOUBLE_EQ(measure_recording_duration(garbage, 200, locate), 9.0);
    EXPECT_EQ(fake.calls().size(), 1u);

    struct timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 0}};
    // Only the last-write time moves; UTIME_OMIT leaves the access time alone.
    ASSERT_EQ(::utimensat(AT_FDCWD, garbage.c_str(), times, 0), 0);
    EXPECT_DOUBLE_EQ(measure_recording_duration(garbage, 200, locate), 9.0);
    EXPECT_EQ(fake.calls().size(), 2u);
    times[1].tv_nsec = 500'000'000;  // the same second: still valid
    ASSERT_EQ(::utimensat(AT_FDCWD, garbage.c_str(), times, 0), 0);
    measure_recording_duration(garbage, 200, locate);
    EXPECT_EQ(fake.calls().size(), 2u);

    // A new size and a failing ffmpeg: 0 is kept like any duration.
    EXPECT_DOUBLE_EQ(measure_recording_duration(garbage, 201, locate_failing), 0);
    // The file still holds 200 bytes: the size passed in is what the cache compares. The working
    // ffmpeg is not asked, because the stored 0 answers.
    EXPECT_DOUBLE_EQ(measure_recording_duration(garbage, 201, locate), 0);
    EXPECT_EQ(failing.calls().size(), 1u);
    EXPECT_EQ(fake.calls().size(), 2u);
}

TEST(MeasureDuration, Mp3EstimateRunsNoFfmpeg) {
    fakes::TempDir t;
    FakeFfmpeg fake(t.path(), "echo '  Duration: 00:00:09.00' >&2");
    const FfmpegLocator locate = [&]() -> Result<fs::path> { return fake.path(); };
    Buf audio;
    for (int i = 0; i < 100; ++i) append(audio, frame());
    fakes::write_text_file(t / "Song.MP3", as_string(audio));
    // 100 frames of 417 bytes give about 2.6 s; the extension counts in any letter case.
    EXPECT_DOUBLE_EQ(measure_recording_duration(t / "Song.MP3", 41700, locate), 41700 * 8.0 / 128000);
    EXPECT_TRUE(fake.calls().empty());
    // 127 bytes: ffmpeg only.
    fakes::write_text_file(t / "short.mp3", as_string(Buf(audio.begin(), audio.begin() + 127)));
    EXPECT_DOUBLE_EQ(measure_recording_duration(t / "short.mp3", 127, locate), 9.0);
}

}  // namespace
}  // namespace rec
