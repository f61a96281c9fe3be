/*
 * Runs the recording and level-monitor thread functions on the test's own thread, against a fake
 * audio platform that plays scripted packets in passes. A script normally raises the stop flag
 * after its last pass, which lets the thread function return; the test then reads back the WAV
 * file, the shared counters and the levels. Callbacks placed in the script's wait look at the same
 * state between passes. The stop flag stays set after a run, so a test that runs a thread function
 * more than once clears it first. Other tests drive the WAV writer, the capture loop and the
 * process id parser directly.
 */
#include "recorder/capture_threads.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <limits>
#include <thread>

#include "fakes/fake_audio.hpp"
#include "fakes/wav_file.hpp"
#include "recorder/texts.hpp"

namespace rec {
namespace {

using audio::Flow;
using audio::StreamFormat;
using fakes::ClientScript;
using fakes::ClientStep;
using fakes::FakePacket;
using fakes::FakePlatform;

// At the default 48000 Hz, 480 frames are 10 ms, one meter slice; the meter tests below count in
// these units.
StreamFormat float_format(std::uint16_t channels, std::uint32_t rate = 48000) {
    return StreamFormat{audio::format_tag_ieee_float, channels, rate, 32, false};
}
StreamFormat pcm_format(std::uint16_t bits, std::uint16_t channels = 1) {
    return StreamFormat{audio::format_tag_pcm, channels, 48000, bits, false};
}

// Files of this process cannot grow past `bytes` while it lives: a write that crosses the limit
// puts what fits and the next one fails, as on a disk that fills up.
struct FileSizeLimit {
    // Holds both the soft and the hard limit, so that the destructor can put back exactly what was
    // there.
    rlimit before{};
    void (*signal_before)(int) = nullptr;
    explicit FileSizeLimit(rlim_t bytes) {
        // The default action of SIGXFSZ ends the process. With the signal ignored, a write past
        // the limit returns an error that the code under test can handle.
        signal_before = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &before);
        // Only the soft limit is lowered. An unprivileged process cannot raise a hard limit again,
        // so lowering that one would make the restore impossible.
        rlimit limit{bytes, before.rlim_max};
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &before);
        // The old handler comes back only after the old limit, so that no write in between can
        // meet the low limit with the signal active.
        std::signal(SIGXFSZ, signal_before);
    }
};

// Gives each test its own folder and a platform with one capture endpoint, "mic", and one render
// endpoint, "speakers". Tests change the script after set-up, and the endpoints see it because
// they hold the same shared object.
class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test processes that run at the same time out of
        // each other's folders.
        dir = std::filesystem::temp_directory_path() /
              ("capture-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        path = dir / "take.wav";
        fakes::EndpointScript mic;
        mic.id = "mic";
        mic.name = "Mic";
        // Both endpoints play the one script, so a test can switch between microphone and speakers
        // without scripting them separately.
        mic.client = script;
        fake.audio->capture.endpoints.push_back(mic);
        fakes::EndpointScript speakers;
        speakers.id = "speakers";
        speakers.name = "Speakers";
        speakers.client = script;
        fake.audio->render.endpoints.push_back(speakers);
        // This ends a recording that meets no error: the flag goes up when the passes are used up.
        // A test that sets it to null needs another way out of the loop, such as a scripted
        // failure.
        script->stop_when_done = cells.stop_flag;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Blocks until the recording has ended, so the file and the cells can be checked as soon as it
    // returns.
    Result<void> record(const std::string& id = "mic", const std::string& kind = "input") {
        return recording_thread(fake.platform(), {id, kind, path, cells, levels});
    }
    Result<void> monitor(const std::string& id = "mic", const std::string& kind = "input") {
        return level_monitor_thread(fake.platform(), {id, kind, cells.stop_flag, levels});
    }

    FakePlatform fake;
    std::shared_ptr<ClientScript> script = std::make_shared<ClientScript>();
    RecordingCells cells;
    SharedLevels levels = std::make_shared<LevelState>();
    std::filesystem::path dir, path;
};

// One format, one packet in that format, and the 16-bit samples expected in the file, interleaved
// by channel.
struct ConversionCase {
    const char* name;
    StreamFormat format;
    FakePacket packet;
    std::vector<std::int16_t> written;
};

TEST_F(CaptureTest, ConvertsEachSampleWidth) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Floats are clamped to -1..1, multiplied by 32767 and rounded: 0.5 gives 16383.5 and so
    // 16384, -0.75 gives -24575.25 and so -24575. That is why -1.0 becomes -32767, while 16-bit
    // input may still carry -32768. NaN becomes 0. The 24-bit bytes 12 34 56 are little-endian
    // 0x563412, and dropping the lowest byte leaves 0x5634.
    const std::vector<ConversionCase> cases = {
        {"float", float_format(1), FakePacket::float32({1.0f, -1.0f, 1.5f, 0.5f, -0.5f, nan}, 1),
         {32767, -32767, 32767, 16384, -16384, 0}},
        {"32-bit with a PCM tag counts as float", StreamFormat{audio::format_tag_pcm, 1, 48000, 32, false},
         FakePacket::float32({0.5f}, 1), {16384}},
        {"stereo keeps each channel in its place", float_format(2),
         FakePacket::float32({0.25f, -0.75f, 0.1f, nan, -0.0f, -2.0f}, 2), {8192, -24575, 3277, 0, 0, -32767}},
        {"channels beyond the second are written too", float_format(3),
         FakePacket::float32({0.5f, -0.5f, 0.25f, -1.0f, 1.0f, -0.25f}, 3), {16384, -16384, 8192, -32767, 32767, -8192}},
        {"16-bit unchanged", pcm_format(16), FakePacket::int16({-32768, 0, 32767, -1}, 1),
         {-32768, 0, 32767, -1}},
        {"24-bit keeps the upper 16 bits", pcm_format(24), FakePacket::raw({0x12, 0x34, 0x56}, 1), {0x5634}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The run of the case before left the flag raised; a new recording has to start with it
        // down.
        cells.stop_flag->store(false);
        script->format = c.format;
        script->passes = {{c.packet}};
        ASSERT_TRUE(record().ok());
        const auto wav = testing::read_wav(path);
        EXPECT_TRUE(wav.valid);
        EXPECT_EQ(wav.samples, c.written);
    }
}

TEST_F(CaptureTest, NaNDoesNotRaiseTheLevelAndMonoFeedsBothSides) {
    script->format = float_format(1);
    // Two mono frames are far less than 10 ms, so they make one meter update. Its input is the
    // largest magnitude, 0.25, with NaN left out and the sign dropped.
    script->passes = {{FakePacket::float32({std::numeric_limits<float>::quiet_NaN(), -0.25f}, 1)}};
    script->on_wait = [&](std::size_t) { EXPECT_EQ(levels->read(), (LevelReading{0.25f, 0.25f, 0.25f, 0.25f})); };
    ASSERT_TRUE(record().ok());
}

TEST_F(CaptureTest, UnsupportedWidthFailsAtTheFirstSoundPacket) {
    script->format = pcm_format(8, 2);
    // A silent packet needs no sample conversion, so the 8-bit width goes unnoticed for the first
    // 10 frames. The raw packet is one frame of two 8-bit channels and is the first that has to be
    // converted.
    script->passes = {{FakePacket::silence(10)}, {FakePacket::raw({1, 2}, 1)}};
    auto r = record();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "不支持的采样位数: 8");
    const auto wav = testing::read_wav(path);
    EXPECT_TRUE(wav.valid);
    EXPECT_EQ(wav.samples.size(), 20u);  // the silence before stays in the file
}

// A thread that sees the stop flag late still takes the sound up to the moment the stop was asked
// for; without that moment, up to when it saw the flag.
TEST_F(CaptureTest, TheTakeEndsWhereTheStopWasAskedFor) {
    using clock = std::chrono::steady_clock;
    for (const bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "stop time known" : "stop time unknown");
        cells.stop_flag->store(false);
        // Lies well in the past, so that the moment of the request cannot be mistaken for the
        // moment the flag was seen.
        const auto at = clock::now() - std::chrono::milliseconds(300);
        // The cell holds nanoseconds of the steady clock, and 0 means that no stop time is known.
        cells.stop_requested_ns->store(
            asked ? std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count()) : 0);
        script->passes = {{FakePacket::int16({1, 2}, 2)}};
        const auto flag_seen_after = clock::now();
        ASSERT_TRUE(record().ok());
        // The times up to which the client was asked to deliver sound; the last one tells where
        // the take ends.
        const auto waits = script->log().delivered_waits;
        ASSERT_FALSE(waits.empty());
        // A known stop time must arrive unchanged, hence equality. Without one the end is read
        // from the clock during the run, so only a lower bound can be tested.
        if (asked)
            EXPECT_EQ(waits.back(), at);
        else
            EXPECT_GE(waits.back(), flag_seen_after);
    }
}

TEST_F(CaptureTest, StereoFileHasTheCanonicalHeader) {
    script->format = float_format(2, 48000);
    script->passes = {{FakePacket::float32({0.5f, -0.25f}, 2)}};
    ASSERT_TRUE(record("speakers", "output").ok());
    const auto wav = testing::read_wav(path);
    // One stereo frame is 4 data bytes, so the RIFF size is 36 + 4 = 40. The byte rate is 48000 *
    // 4 = 192000, or 0x2EE00, stored low byte first. The samples are 16384 (0x4000) and -8192
    // (0xE000).
    const std::vector<std::uint8_t> expected = {
        'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
        1, 0, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xEE, 0x02, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a', 4, 0, 0, 0,
        0x00, 0x40, 0x00, 0xE0};
    EXPECT_EQ(wav.bytes, expected);
    EXPECT_EQ(cells.rate->load(), 48000u);
    EXPECT_EQ(levels->read(), (LevelReading{0.5f, 0.25f, 0.5f, 0.25f}));
    // Loopback on the render endpoint with the endpoint's own format and a 500 ms buffer.
    ASSERT_EQ(fake.audio->opened().size(), 1u);
    EXPECT_EQ(fake.audio->opened()[0].second, Flow::render);
    const auto log = script->log();
    EXPECT_TRUE(log.initialized_flags.at(0).loopback);
    EXPECT_EQ(log.initialized_formats.at(0), float_format(2, 48000));
    // The duration counts units of 100 ns: 5,000,000 of them are 500 ms.
    EXPECT_EQ(log.buffer_durations.at(0), 5'000'000);
    EXPECT_EQ(log.starts, 1);
    // A recording that ends by the stop flag stops the client itself, unlike one that ends on a
    // packet error.
    EXPECT_EQ(log.stops, 1);
}

TEST_F(CaptureTest, SixChannelsGetTheExtensibleHeaderAndMeterTheFirstTwo) {
    script->format = float_format(6, 44100);
    // The loud 0.9 in channels three to six would show in the levels if the meter took in more
    // than the first two channels.
    script->passes = {{FakePacket::float32({0.1f, 0.2f, 0.9f, 0.9f, 0.9f, 0.9f}, 6)}};
    ASSERT_TRUE(record().ok());
    const auto wav = testing::read_wav(path);
    ASSERT_TRUE(wav.valid);
    // 12 bytes of RIFF header, 8 + 40 for the fmt chunk and 8 for the data chunk header make 68,
    // against 44 in the plain layout.
    EXPECT_EQ(wav.header_size, 68u);
    EXPECT_EQ(wav.u32(16), 40u);      // fmt chunk size
    // This tag marks the extensible layout, in which the sample type moves into the 16 bytes at
    // offset 44.
    EXPECT_EQ(wav.format_tag, 0xFFFE);
    EXPECT_EQ(wav.u16(36), 22);       // extra size
    EXPECT_EQ(wav.u16(38), 16);       // valid bits
    // Six bits set, one for each channel.
    EXPECT_EQ(wav.u32(40), 0x3Fu);    // speaker mask
    const std::vector<std::uint8_t> pcm = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                           0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    EXPECT_EQ(std::vector<std::uint8_t>(wav.bytes.begin() + 44, wav.bytes.begin() + 60), pcm);
    EXPECT_EQ(wav.samples.size(), 6u);
    EXPECT_EQ(levels->read().peak_l, 0.1f);
    EXPECT_EQ(levels->read().peak_r, 0.2f);
}

TEST_F(CaptureTest, KindOtherThanExactlyOutputOpensACaptureEndpoint) {
    script->format = float_format(2);
    // The comparison is case-sensitive: "Output" is not "output", so "speakers" is looked up among
    // the capture endpoints, where it does not exist.
    auto r = record("speakers", "Output");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), texts::open_device_failed);
    ASSERT_EQ(fake.audio->opened().size(), 1u);
    EXPECT_EQ(fake.audio->opened()[0].second, Flow::capture);
    // The endpoint is opened before the file is created, so a failed open leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Data size in the header as it is on disk right now.
std::uint32_t header_data_size(const std::filesystem::path& p) { return testing::read_wav(p).u32(40); }

TEST_F(CaptureTest, SizesAreRewrittenEvery96000CountedFrames) {
    script->format = pcm_format(16, 1);
    // Mono packets of n frames. The value 7 is arbitrary; only the counts matter here.
    auto frames_of = [](std::uint32_t n) { return FakePacket::int16(std::vector<std::int16_t>(n, 7), 1); };
    script->passes = {
        {frames_of(95'999)},               // pass 0: no rewrite yet
        {frames_of(1)},                    // pass 1: exactly 96000
        {frames_of(95'000), frames_of(1'440)},  // pass 2: 96,440 since the rewrite
        {frames_of(95'999)},               // pass 3: the counter restarted at 0, not 440
        {frames_of(1)},                    // pass 4: 96000 again
    };
    std::vector<std::uint32_t> seen;
    // Reads the file from disk during the wait, which shows that data and sizes have really been
    // written out and are not just held in the writer.
    script->on_wait = [&](std::size_t) { seen.push_back(header_data_size(path)); };
    ASSERT_TRUE(record().ok());
    // Frames times 2 bytes. Pass 2 brings the total to 96,000 + 96,440 = 192,440. Pass 3 adds
    // 95,999, one short of a rewrite, so the header keeps its value until the single frame of pass
    // 4.
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{0, 96'000 * 2, 192'440 * 2, 192'440 * 2, 288'440 * 2}));
    EXPECT_EQ(cells.frames->load(), 288'440u);
}

TEST_F(CaptureTest, SilentPacketsAndHolesWriteZerosAndCount) {
    script->format = float_format(2);
    // One frame of sound, 480 silent frames and a hole of 20 frames make 501. At two channels the
    // last two are 960 and 40 zero samples, which keeps later sound at its right time.
    script->passes = {{FakePacket::float32({0.5f, 0.5f}, 2)}, {FakePacket::silence(480)}, {FakePacket::hole(20)}};
    std::vector<LevelReading> peaks;
    script->on_wait = [&](std::size_t) { peaks.push_back(levels->read()); };
    ASSERT_TRUE(record().ok());
    const auto wav = testing::read_wav(path);
    ASSERT_EQ(wav.samples.size(), 2u + 960u + 40u);
    EXPECT_TRUE(std::all_of(wav.samples.begin() + 2, wav.samples.end(), [](std::int16_t s) { return s == 0; }));
    EXPECT_EQ(cells.frames->load(), 501u);
    ASSERT_EQ(peaks.size(), 3u);
    EXPECT_FLOAT_EQ(peaks[1].peak_l, 0.5f * 0.86f);  // a silent packet feeds 0
}

TEST_F(CaptureTest, PauseDropsPacketsButReleasesThem) {
    script->format = pcm_format(16, 2);
    const auto packet = FakePacket::int16({1000, -1000, 1000, -1000}, 2);
    script->passes = {{packet}, {packet, packet}, {packet}};
    // Each flag changes in the wait after the named pass: pause goes on after pass 0 and off after
    // pass 1, so exactly the two packets of pass 1 are dropped.
    script->flags_at = {{0, cells.pause_flag, true}, {1, cells.pause_flag, false}};
    std::vector<std::uint64_t> frames;
    std::vector<float> peak;
    script->on_wait = [&](std::size_t) {
        frames.push_back(cells.frames->load());
        peak.push_back(levels->read().peak_l);
    };
    ASSERT_TRUE(record().ok());
    // Each packet holds 2 frames. The count stands still while paused and goes on from 2 to 4, so
    // paused time is not part of the counted length.
    EXPECT_EQ(frames, (std::vector<std::uint64_t>{2, 2, 4}));
    EXPECT_FLOAT_EQ(peak[1], 1000.0f / 32767.0f * 0.86f);  // two short paused packets: one update of 0
    // Dropped packets must still be handed back to the client, so all four count as released.
    EXPECT_EQ(script->log().packets_released, 4u);
    EXPECT_EQ(testing::read_wav(path).samples.size(), 8u);  // no gap marker
}

TEST_F(CaptureTest, StopWhilePausedCompletesTheFile) {
    script->format = pcm_format(16, 1);
    script->passes = {{FakePacket::int16({5, 6}, 1)}, {FakePacket::int16({7}, 1)}};
    // Pause is never lifted, so the 7 of the second pass is dropped and the stop arrives while
    // still paused.
    script->flags_at = {{0, cells.pause_flag, true}};
    ASSERT_TRUE(record().ok());
    const auto wav = testing::read_wav(path);
    EXPECT_TRUE(wav.valid);
    EXPECT_EQ(wav.samples, (std::vector<std::int16_t>{5, 6}));
}

TEST_F(CaptureTest, PacketFailureAfterCaptureLeavesAPlayableFile) {
    script->format = pcm_format(16, 2);
    // 300 passes of 480 stereo frames, more than the 250 that are read before the failure.
    std::vector<std::vector<FakePacket>> passes(300, {FakePacket::int16(std::vector<std::int16_t>(960, 3), 2)});
    script->passes = passes;
    // With no flag to raise, only the scripted failure can end the loop.
    script->stop_when_done = nullptr;
    script->failures = {{ClientStep::get_buffer, "device removed", 250}};
    auto r = record();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "device removed");
    const auto wav = testing::read_wav(path);
    EXPECT_TRUE(wav.valid);
    // The 96,000-frame rewrite falls at packet 200, so the last 50 packets, 24,000 frames, are in
    // the header only because the sizes are also written when the loop fails.
    EXPECT_EQ(wav.frames(), 250u * 480u);
    EXPECT_EQ(script->log().stops, 0);  // not stopped explicitly on a loop error
}

TEST_F(CaptureTest, CompletionFailureHasItsText) {
    script->format = pcm_format(16, 1);
    script->passes = {{FakePacket::int16({1}, 1)}};
    // The single sample waits in the writer's buffer, so the lack of room first shows when the
    // file is completed. The limit has to stay in force until the recording returns.
    FileSizeLimit full(44);  // the header fits, the sample does not
    auto r = record();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), texts::complete_wav_failed);
}

TEST_F(CaptureTest, AFullDiskLeavesAValidFileHoldingExactlyTheFramesThatReachedIt) {
    struct Case {
        const char* name;
        rlim_t room;  // bytes the file may hold
        std::size_t frames;
    };
    // The sizes follow from a 44-byte header and 4 bytes per stereo frame. Bytes that do not make
    // a whole frame are left out of the count: 2 bytes after 1001 frames still give 1001.
    const std::vector<Case> cases = {
        {"room for the header only", 44, 0},
        {"whole frames", 44 + 4 * 1000, 1000},
        {"a frame and a half more", 44 + 4 * 1001 + 2, 1001},
        {"one byte of data", 45, 0},
    };
    // 5000 frames are 20,000 bytes, more than any case has room for, so each case must run into
    // the limit.
    std::vector<std::int16_t> samples(2 * 5000);
    // Rising values make a lost, repeated or shifted sample visible in the comparison.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        bool failed = false;
        {
            // Declared before the writer and so destroyed after it: the writer's final size
            // rewrite still runs under the limit. It succeeds because it overwrites header bytes
            // and does not make the file grow.
            FileSizeLimit full(c.room);
            auto writer = WavWriter::create(path, 2, 48000);
            ASSERT_TRUE(writer.ok());
            for (auto v : samples) {
                if (!writer.value().write_sample(v).ok()) {
                    failed = true;
                    break;
                }
            }
            // Samples are buffered, so the failure may come from a write or not before completion;
            // either one counts.
            if (!failed) failed = !writer.value().complete().ok();
        }  // dropped: the sizes are rewritten
        EXPECT_TRUE(failed);
        const auto wav = testing::read_wav(path);
        EXPECT_TRUE(wav.valid);
        EXPECT_EQ(wav.frames(), c.frames);
        EXPECT_EQ(wav.samples, std::vector<std::int16_t>(samples.begin(), samples.begin() + 2 * c.frames));
    }
    // A flush that fails (its failure is ignored while capturing) loses nothing once there is
    // room again: writing goes on from the last whole frame.
    std::filesystem::remove(path);
    auto writer = WavWriter::create(path, 2, 48000).value();
    {
        // Room for 2048 whole frames and half of another.
        FileSizeLimit full(44 + 4 * 2048 + 2);
        // The 3000 frames need 12,000 bytes, more than the room, yet each write has to succeed:
        // the shortage may only show in the flush.
        for (int i = 0; i < 2 * 3000; ++i) ASSERT_TRUE(writer.write_sample(1).ok());
        EXPECT_FALSE(writer.flush().ok());
        // The file must be readable right after the failed flush, with the half frame left out.
        // The other 952 frames stay with the writer.
        const auto cut = testing::read_wav(path);
        EXPECT_TRUE(cut.valid);
        EXPECT_EQ(cut.frames(), 2048u);
    }
    // The limit is gone here. These 10 frames must land after the frames kept back, not after the
    // 2048 already on disk.
    for (int i = 0; i < 2 * 10; ++i) ASSERT_TRUE(writer.write_sample(7).ok());
    ASSERT_TRUE(writer.complete().ok());
    const auto wav = testing::read_wav(path);
    EXPECT_TRUE(wav.valid);
    ASSERT_EQ(wav.frames(), 3000u + 10u);
    // The two samples at the seam: index 5999 is the last of the 3000 frames, index 6000 the first
    // written after the limit was lifted.
    EXPECT_EQ(wav.samples[2 * 3000 - 1], 1);
    EXPECT_EQ(wav.samples[2 * 3000], 7);
}

TEST_F(CaptureTest, ARecordingOnAFullDiskFailsAtItsStartWithTheCreationText) {
    for (const char* full : {"/dev/full", "header does not fit"}) {
        SCOPED_TRACE(full);
        // Removes the link itself, not the device it points to, so the second round starts with a
        // free path.
        std::filesystem::remove(path);
        std::optional<FileSizeLimit> limit;
        // Writes to /dev/full fail with "no space left" while opening it works. The other round
        // allows 20 bytes, less than the 44-byte header.
        if (std::string(full) == "/dev/full") std::filesystem::create_symlink("/dev/full", path);
        else limit.emplace(20);
        script->format = pcm_format(16, 2);
        script->passes = {{FakePacket::int16({1, 2}, 2)}};
        auto r = record();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), texts::create_wav_failed);
        EXPECT_EQ(script->log().starts, 0);  // failed before the stream started
    }
}

TEST(CaptureLoop, EndsBeforeTheWavSizeLimitWithAValidFile) {
    const auto path = std::filesystem::temp_directory_path() / ("limit-" + std::to_string(::getpid()) + ".wav");
    auto script = std::make_shared<ClientScript>();
    script->passes = {{FakePacket::int16({1, 2, 3, 4, 5, 6}, 2)}, {FakePacket::int16({7, 8, 9, 10}, 2)}};
    auto client = fakes::make_fake_client(script);
    auto capture = client->capture_client().value();
    // The first packet takes 12 bytes and the first frame of the second brings the total to 16.
    // Another frame would need 20, above 18, so the loop ends in the middle of a packet.
    auto writer = WavWriter::create(path, 2, 44100, /*data_limit=*/18);  // 4 frames and a half
    ASSERT_TRUE(writer.ok());
    // Nothing sets these flags, so the size limit alone ends the loop.
    std::atomic<bool> stop{false}, pause{false};
    std::atomic<std::uint64_t> frames{0};
    LevelState levels;
    auto r = capture_to_wav(*client, *capture, std::move(writer).value(), pcm_format(16, 2), false, stop, pause,
                            frames, levels);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), texts::wav_size_limit);
    const auto wav = testing::read_wav(path);
    EXPECT_TRUE(wav.valid);
    EXPECT_EQ(wav.samples, (std::vector<std::int16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    std::filesystem::remove(path);
}

TEST(WavLimit, LargestDataFitsTheRiffSize) {
    // The RIFF size is a 32-bit field that leaves out the first 8 bytes of the file, so 36 of the
    // 44 header bytes count. The rest is rounded down to whole frames: 4,294,967,259 becomes
    // 4,294,967,256. Six channels have 60 counted header bytes and 12-byte frames.
    EXPECT_EQ(WavWriter::max_data_bytes(2), (0xFFFFFFFFull - 36) / 4 * 4);
    EXPECT_EQ(WavWriter::max_data_bytes(6), (0xFFFFFFFFull - 60) / 12 * 12);
}

// A way to break the set-up, the source to open, and the error text expected from each of the two
// thread functions. They differ because the recording often puts its own text where the monitor
// passes on the system's.
struct SetupCase {
    const char* name;
    std::function<void(FakePlatform&, ClientScript&)> arrange;
    std::string id, kind;
    std::string recording_text, monitor_text;
};

TEST_F(CaptureTest, SetUpFailuresShowTheirTexts) {
    // Builds an arrange function that makes one step of the endpoint's client fail.
    auto fail = [](ClientStep step) {
        return [step](FakePlatform&, ClientScript& s) { s.failures = {{step, "system text"}}; };
    };
    // Builds an arrange function for the app source: it registers process 42 and gives it a
    // loopback stream that `change` has altered.
    auto app_script = [](std::function<void(fakes::LoopbackScript&)> change) {
        return [change](FakePlatform& f, ClientScript&) {
            f.processes->add(42, std::nullopt, "player");
            fakes::LoopbackScript l;
            change(l);
            f.audio->loopback[42] = l;
        };
    };
    const std::vector<SetupCase> cases = {
        {"bad process id", [](FakePlatform&, ClientScript&) {}, "app:0", "app", texts::missing_process_id,
         texts::missing_process_id},
        {"activation", app_script([](auto& l) { l.fail_start = "system text"; }), "app:42", "app",
         texts::activate_loopback_failed, texts::activate_loopback_failed},
        {"app initialize", app_script([](auto& l) { l.client->failures = {{ClientStep::initialize, "x"}}; }),
         "app:42", "app", texts::loopback_init_failed, texts::initialize_failed},
        {"app start", app_script([](auto& l) { l.client->failures = {{ClientStep::start, "x"}}; }), "app:42",
         "app", texts::start_client_failed, texts::start_client_failed},
        {"enumerator", [](FakePlatform& f, ClientScript&) { f.audio->fail_connect = "system text"; }, "mic",
         "input", texts::create_enumerator_failed, "system text"},
        {"not found", [](FakePlatform&, ClientScript&) {}, "nothing", "input", texts::open_device_failed,
         fakes::FakeAudioSystem::not_found_text},
        {"activate", [](FakePlatform& f, ClientScript&) { f.audio->capture.endpoints[0].fail_activate = "system text"; },
         "mic", "input", texts::activate_client_failed, "system text"},
        {"mix format", fail(ClientStep::mix_format), "mic", "input", texts::mix_format_failed, "system text"},
        {"initialize", fail(ClientStep::initialize), "mic", "input", texts::init_stream_failed, "system text"},
        {"capture client", fail(ClientStep::capture_client), "mic", "input", texts::capture_client_failed,
         "system text"},
        {"start", fail(ClientStep::start), "mic", "input", texts::start_client_failed, texts::start_client_failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool recording : {true, false}) {
            // Both thread functions get a fresh platform and script, so that a failure arranged
            // for one cannot leak into the next run.
            FakePlatform f;
            f.audio->capture = fake.audio->capture;
            auto s = std::make_shared<ClientScript>();
            s->format = float_format(2);
            s->stop_when_done = cells.stop_flag;
            // The copied endpoint still points to the fixture's script; replacing the client keeps
            // the failures away from it.
            f.audio->capture.endpoints[0].client = s;
            c.arrange(f, *s);
            cells.stop_flag->store(false);
            std::filesystem::remove(path);
            auto r = recording ? recording_thread(f.platform(), {c.id, c.kind, path, cells, levels})
                               : level_monitor_thread(f.platform(), {c.id, c.kind, cells.stop_flag, levels});
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message(), recording ? c.recording_text : c.monitor_text) << recording;
        }
    }
    // A file that cannot be created.
    path = dir / "missing-folder" / "x.wav";
    script->format = float_format(2);
    auto r = record();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), texts::create_wav_failed);
}

TEST_F(CaptureTest, MonitorFeedsTheMeterAndStopsTheClient) {
    script->format = float_format(2);
    // Two packets of one frame each share the first pass and feed the meter together, as the
    // larger magnitude per side: 0.5 and 0.75.
    script->passes = {{FakePacket::float32({0.5f, -0.75f}, 2), FakePacket::float32({0.25f, 0.1f}, 2)}, {}};
    std::vector<LevelReading> seen;
    script->on_wait = [&](std::size_t) { seen.push_back(levels->read()); };
    ASSERT_TRUE(monitor().ok());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FLOAT_EQ(seen[0].peak_l, 0.5f);  // less than 10 ms in the pass: one update
    EXPECT_FLOAT_EQ(seen[0].hold_r, 0.75f);
    EXPECT_EQ(seen[1], seen[0]);  // one pass without packets is not yet silence
    EXPECT_EQ(script->log().stops, 1);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The server hands over 50 ms fragments: the meter falls as it would with 10 ms packets, and
// holds between fragments instead of falling in every pass that finds none.
TEST_F(CaptureTest, MeterCountsTenMillisecondSlicesAndFallsOnlyWhenTheSourceGoesQuiet) {
    script->format = float_format(2, 48000);
    std::vector<float> fragment(2400 * 2, 0.0f);
    std::fill(fragment.begin(), fragment.begin() + 480 * 2, 0.5f);  // 10 ms of 0.5, then 40 ms of 0
    script->passes = {{FakePacket::float32(fragment, 2)}};
    // Adds twelve empty passes after the fragment.
    script->passes.resize(13);
    for (bool recording : {true, false}) {
        SCOPED_TRACE(recording ? "recording" : "monitor");
        std::vector<float> peaks;
        script->on_wait = [&](std::size_t) { peaks.push_back(levels->read().peak_l); };
        cells.stop_flag->store(false);
        // Both runs share the levels; without the reset the second would start from the peak and
        // hold of the first.
        levels->reset();
        ASSERT_TRUE((recording ? record("speakers", "output") : monitor()).ok());
        ASSERT_GE(peaks.size(), 13u);
        const float after_fragment = 0.5f * 0.86f * 0.86f * 0.86f * 0.86f;  // four slices of 0
        EXPECT_FLOAT_EQ(peaks[0], after_fragment);
        EXPECT_FLOAT_EQ(peaks[10], after_fragment);  // ten quiet passes: 100 ms, two fragments late
        // The eleventh empty pass is the first to count as silence, and from there each pass feeds
        // one 0.
        EXPECT_FLOAT_EQ(peaks[11], after_fragment * 0.86f);
        EXPECT_FLOAT_EQ(peaks[12], after_fragment * 0.86f * 0.86f);
    }
}

// A fragment split at a buffer's edge: the sliver joins the slice before it, so that a steady
// tone whose sliver misses the sine's top does not let the peak fall.
TEST_F(CaptureTest, AFragmentSplitIntoASliverFeedsTheMeterAsOne) {
    script->format = float_format(2, 48000);
    // 2390 frames are four slices of 480 and a rest of 470, which the 10-frame sliver fills up. In
    // the second pass 470 + 10 again make one slice. Fed on its own, the 0.45 would let the peak
    // drop below 0.5.
    script->passes = {{FakePacket::float32(std::vector<float>(2390 * 2, 0.5f), 2),
                       FakePacket::float32(std::vector<float>(10 * 2, 0.45f), 2)},
                      {FakePacket::float32(std::vector<float>(470 * 2, 0.5f), 2),
                       FakePacket::float32(std::vector<float>(10 * 2, 0.45f), 2)}};
    for (bool recording : {true, false}) {
        SCOPED_TRACE(recording ? "recording" : "monitor");
        std::vector<float> peaks;
        script->on_wait = [&](std::size_t) { peaks.push_back(levels->read().peak_l); };
        cells.stop_flag->store(false);
        levels->reset();
        ASSERT_TRUE((recording ? record("speakers", "output") : monitor()).ok());
        ASSERT_GE(peaks.size(), 2u);
        EXPECT_FLOAT_EQ(peaks[0], 0.5f);
        EXPECT_FLOAT_EQ(peaks[1], 0.5f);
    }
}

TEST_F(CaptureTest, PausedFragmentsFeedTheMeterSilencePerSlice) {
    script->format = float_format(2, 48000);
    script->passes = {{FakePacket::float32(std::vector<float>(480 * 2, 0.5f), 2)},
                      {FakePacket::float32(std::vector<float>(1440 * 2, 0.5f), 2)}};
    script->flags_at = {{0, cells.pause_flag, true}};
    std::vector<float> peaks;
    script->on_wait = [&](std::size_t) { peaks.push_back(levels->read().peak_l); };
    ASSERT_TRUE(record().ok());
    ASSERT_GE(peaks.size(), 2u);
    EXPECT_FLOAT_EQ(peaks[1], 0.5f * 0.86f * 0.86f * 0.86f);  // 30 ms paused: three updates of 0
    EXPECT_EQ(cells.frames->load(), 480u);
}

TEST_F(CaptureTest, AppSourceUsesTheFixedFormat) {
    fake.processes->add(42, 1, "player");
    fakes::LoopbackScript l;
    l.client->passes = {{FakePacket::int16({100, 200}, 2)}};
    l.client->stop_when_done = cells.stop_flag;
    // The map gets a copy of `l`, but the client in it is shared, so the log can be read through
    // `l` afterwards.
    fake.audio->loopback[42] = l;
    ASSERT_TRUE(record("app:+42", "app").ok());
    EXPECT_EQ(cells.rate->load(), 44100u);
    const auto log = l.client->log();
    // No mix format is asked of the app source: the stream is opened with the fixed format,
    // converted by the system, and the 44,100 Hz end up in both the rate cell and the file header.
    EXPECT_EQ(log.initialized_formats.at(0), app_capture_format());
    EXPECT_TRUE(log.initialized_flags.at(0).loopback);
    EXPECT_TRUE(log.initialized_flags.at(0).auto_convert);
    EXPECT_EQ(log.buffer_durations.at(0), 0);
    const auto wav = testing::read_wav(path);
    EXPECT_EQ(wav.sample_rate, 44100u);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.samples, (std::vector<std::int16_t>{100, 200}));
}

TEST(AppProcessId, AcceptsOnlyPlainDecimalIds) {
    // One leading plus is accepted, but no sign beyond it, no spaces and no trailing characters.
    // Zero is refused, and 4294967296, one above the 32-bit range, is refused rather than wrapped
    // to 0. The explicit length 6 keeps the NUL byte in the string, so it counts as a trailing
    // character.
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {"app:42", 42u},       {"app:+42", 42u},        {"app:4294967295", 4294967295u},
        {"app:", std::nullopt}, {"app:0", std::nullopt}, {"app:-5", std::nullopt},
        {"app: 42", std::nullopt}, {"app:42x", std::nullopt}, {"app:4294967296", std::nullopt},
        {"APP:42", std::nullopt},  {"app:++4", std::nullopt}, {"app:+", std::nullopt},
        {std::string("app:4\0", 6), std::nullopt},
    };
    for (const auto& [id, expected] : cases) EXPECT_EQ(parse_app_process_id(id), expected) << id;
}

}  // namespace
}  // namespace rec
