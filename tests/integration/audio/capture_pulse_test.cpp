// The capture engine against a real PulseAudio server (scripts/test-env/pulse.sh), with
// tones played by separate client processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>

#include "pulse_support.hpp"
#include "recorder/audio_sources.hpp"
#include "commands/dispatcher.hpp"
#include "fakes/fake_app.hpp"
#include "recorder/texts.hpp"

namespace rec {
namespace {

using namespace std::chrono_literals;
using testing::pactl;
using testing::TonePlayer;

class PulseCapture : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PULSE_SERVER();
        dir = std::filesystem::temp_directory_path() /
              ("pulse-capture-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    std::filesystem::path file(const std::string& name) const { return dir / name; }

    std::filesystem::path dir;
};

// The tone's amplitude over a stretch: the median of 100 ms measurements, so that one
// scheduling hiccup of a player does not decide the result.
double amplitude(const testing::WavFile& w, double freq, double from, double to) {
    const auto x = w.channel(0);
    const auto part = [&](double a, double b) {
        const auto at = [&](double t) {
            return x.begin() + static_cast<std::ptrdiff_t>(std::min(x.size(), static_cast<std::size_t>(t * w.sample_rate)));
        };
        return std::vector<double>(at(a), at(b));
    };
    std::vector<double> parts;
    for (double t = from; t + 0.1 <= to + 1e-9; t += 0.1)
        parts.push_back(testing::tone_amplitude(part(t, t + 0.1), freq, w.sample_rate));
    if (parts.empty()) return 0;
    std::nth_element(parts.begin(), parts.begin() + parts.size() / 2, parts.end());
    return parts[parts.size() / 2];
}

TEST_F(PulseCapture, ListsTheTestDevicesAndThePlayingApplication) {
    TonePlayer player({"--sink", "test_sink", "--name", "ToneApp", "--freq", "440", "--seconds", "10"});
    ASSERT_TRUE(player.wait_playing());
    auto listed = list_audio_devices_job(audio::system_audio_platform());
    ASSERT_TRUE(listed.ok()) << listed.error().message();
    const auto& d = listed.value();
    auto find = [&](const std::string& id) {
        auto it = std::find_if(d.begin(), d.end(), [&](const AudioDevice& x) { return x.id == id; });
        return it == d.end() ? AudioDevice{} : *it;
    };
    EXPECT_EQ(find("test_mic"), (AudioDevice{"test_mic", "TestMic", "input", true}));
    EXPECT_EQ(find("test_sink"), (AudioDevice{"test_sink", "TestSink", "output", true}));
    EXPECT_EQ(find("test_sink2"), (AudioDevice{"test_sink2", "TestSink2", "output", false}));
    EXPECT_EQ(find(player.app_id()), (AudioDevice{player.app_id(), "ToneApp", "app", false}));
    // Inputs first, then outputs, then applications; no monitors.
    EXPECT_EQ(d.front().kind, "input");
    EXPECT_EQ(d.back().kind, "app");
    EXPECT_TRUE(std::none_of(d.begin(), d.end(), [](const AudioDevice& x) { return x.id.ends_with(".monitor"); }));
}

TEST_F(PulseCapture, RecordsEachKindWithItsFormatAndTone) {
    struct Case {
        const char* kind;
        const char* play_into;
        double freq;
        std::uint32_t rate;
    };
    for (const Case& c : {Case{"input", "mic_feed", 2500, 48000}, Case{"output", "test_sink", 440, 48000},
                          Case{"app", "test_sink2", 1000, 44100}}) {
        SCOPED_TRACE(c.kind);
        TonePlayer player({"--sink", c.play_into, "--name", "Tone", "--freq", std::to_string(c.freq), "--seconds", "10"});
        ASSERT_TRUE(player.wait_playing());
        const std::string id = c.kind == std::string("input") ? "test_mic"
                               : c.kind == std::string("output") ? "test_sink" : player.app_id();
        const auto path = file(std::string(c.kind) + ".wav");
        auto r = testing::record_for(id, c.kind, 2000ms, path);
        ASSERT_TRUE(r.result.ok()) << r.result.error().message();
        EXPECT_TRUE(r.wav.valid);
        EXPECT_EQ(r.wav.sample_rate, c.rate);
        EXPECT_EQ(r.rate, c.rate);
        EXPECT_EQ(r.wav.channels, 2);
        EXPECT_EQ(r.wav.frames(), r.frames);
        // The set-up before the first packet takes its share of the 2 s on a busy machine.
        EXPECT_GT(r.wav.seconds(), 1.5);
        EXPECT_LT(r.wav.seconds(), 2.1);
        EXPECT_NEAR(amplitude(r.wav, c.freq, 0.3, 1.8), 0.5, 0.05);
        EXPECT_LT(amplitude(r.wav, c.freq * 1.37, 0.3, 1.8), 0.02);
    }
}

TEST_F(PulseCapture, ApplicationRecordingHoldsOnlyItsOwnTone) {
    TonePlayer mine({"--sink", "test_sink", "--name", "Mine", "--freq", "440", "--seconds", "10"});
    TonePlayer other({"--sink", "test_sink", "--name", "Other", "--freq", "1000", "--amp", "0.25", "--seconds", "10"});
    ASSERT_TRUE(mine.wait_playing());
    ASSERT_TRUE(other.wait_playing());
    auto r = testing::record_for(mine.app_id(), "app", 2000ms, file("app.wav"));
    ASSERT_TRUE(r.result.ok()) << r.result.error().message();
    EXPECT_NEAR(amplitude(r.wav, 440, 0.3, 1.8), 0.5, 0.05);
    EXPECT_LT(amplitude(r.wav, 1000, 0.3, 1.8), 0.01);
}

TEST_F(PulseCapture, ApplicationRecordingHoldsTheChildProcess) {
    TonePlayer parent({"--sink", "test_sink", "--name", "Family", "--freq", "440", "--amp", "0.3",
                       "--child-freq", "1000", "--seconds", "10"});
    ASSERT_TRUE(parent.wait_playing(2));
    auto r = testing::record_for(parent.app_id(), "app", 2000ms, file("family.wav"));
    ASSERT_TRUE(r.result.ok()) << r.result.error().message();
    EXPECT_NEAR(amplitude(r.wav, 440, 0.3, 1.8), 0.3, 0.04);
    EXPECT_NEAR(amplitude(r.wav, 1000, 0.3, 1.8), 0.3, 0.04);
}

// Where the sound of a mix of two steady tones breaks: a run of 10 ms or more of digital
// silence, or a sample that the exact 4th-order predictor of two sinusoids does not expect
// (a dropped, repeated or inserted sample leaves a residual far above the resampler's noise).
struct Breaks {
    std::size_t silent_runs = 0, discontinuities = 0;
    double typical_residual = 0, worst_residual = 0;
};

Breaks find_breaks(const std::vector<double>& x, double f1, double f2, double rate) {
    Breaks b;
    const double c1 = 2 * std::cos(2 * M_PI * f1 / rate), c2 = 2 * std::cos(2 * M_PI * f2 / rate);
    // (z^2 - c1 z + 1)(z^2 - c2 z + 1) = z^4 - (c1+c2) z^3 + (2 + c1 c2) z^2 - (c1+c2) z + 1
    const double a1 = c1 + c2, a2 = -(2 + c1 * c2);
    std::vector<double> residual;
    std::size_t zeros = 0;
    for (std::size_t n = 4; n < x.size(); ++n) {
        zeros = x[n] == 0 ? zeros + 1 : 0;
        if (zeros == static_cast<std::size_t>(rate / 100)) ++b.silent_runs;
        const double predicted = a1 * x[n - 1] + a2 * x[n - 2] + a1 * x[n - 3] - x[n - 4];
        residual.push_back(std::fabs(x[n] - predicted));
    }
    std::vector<double> sorted = residual;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    b.typical_residual = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    const double limit = std::max(0.01, 20 * b.typical_residual);
    for (std::size_t n = 0; n < residual.size(); ++n) {
        b.worst_residual = std::max(b.worst_residual, residual[n]);
        // One break disturbs the next four predictions too: count it once.
        if (residual[n] > limit) {
            ++b.discontinuities;
            n += 4;
        }
    }
    return b;
}

// The take is whole with all cores of the machine but one kept busy. On PipeWire the family's
// streams are linked into one stream of ours and mixed by the graph in the same cycle.
TEST_F(PulseCapture, ALongApplicationTakeOfParentAndChildHasNoBreak) {
    const bool native = testing::on_pipewire();
    std::optional<testing::CpuLoad> load(std::in_place);  // ended once the take is in
    // The players keep a desktop player's 2 s ahead, so that what they play has no gap of its
    // own when the busy machine holds them up.
    const std::string latency = "2000";
    TonePlayer family({"--sink", "test_sink", "--name", "Family", "--freq", "440", "--amp", "0.3", "--child-freq",
                       "1000", "--seconds", "75", "--latency-ms", latency, "--child-latency-ms", latency});
    TonePlayer other({"--sink", "test_sink", "--name", "Other", "--freq", "1500", "--amp", "0.3", "--seconds", "75",
                      "--latency-ms", latency});
    ASSERT_TRUE(family.wait_playing(2));
    ASSERT_TRUE(other.wait_playing());
    ASSERT_TRUE(testing::monitor_until_sound(family.app_id(), "app", native ? 0ms : 1000ms));
    auto r = testing::record_for(family.app_id(), "app", 60s, file("long.wav"), false);
    load.reset();
    ASSERT_TRUE(r.result.ok()) << r.result.error().message();
    // The first and last 100 ms hold the streams' own starts and ends.
    const auto x = testing::window(r.wav, 0.1, r.wav.seconds() - 0.1);
    const Breaks b = find_breaks(x, 440, 1000, r.wav.sample_rate);
    EXPECT_EQ(b.silent_runs, 0u);
    EXPECT_LT(testing::tone_amplitude(x, 1500, r.wav.sample_rate), 0.001);
    EXPECT_NEAR(amplitude(r.wav, 440, 1, 59), 0.3, 0.04);
    EXPECT_NEAR(amplitude(r.wav, 1000, 1, 59), 0.3, 0.04);
    if (native) {
        EXPECT_GE(r.wav.seconds(), r.ran) << "sound lost at the take's start or end";
        EXPECT_LT(r.wav.seconds(), r.ran + 0.2);
        EXPECT_EQ(b.discontinuities, 0u) << "typical residual " << b.typical_residual << ", worst " << b.worst_residual;
        return;
    }
    // On PulseAudio the family's monitor streams are mixed as they arrive: PipeWire links the
    // second stream of an application up to about 0.3 s after the first, hence the meter's
    // second before the take. The mixer follows drift by single frames; a skipped frame moves
    // both sines by at most 0.3 * 2 * pi * (440 + 1000) / 44100 = 0.062, while a hole or a
    // dropped block breaks them by far more.
    EXPECT_NEAR(r.wav.seconds(), 60, 0.5);
    EXPECT_LE(b.discontinuities, 3u) << "typical residual " << b.typical_residual << ", worst " << b.worst_residual;
    EXPECT_LT(b.worst_residual, 0.08) << "a break larger than one skipped frame";
}

// A child's stream is linked as it appears: a take running before the family plays holds the
// child's tone, opened 50 ms after its parent's, whole from its first 20 ms on.
TEST_F(PulseCapture, AChildStreamJoinsTheTakeFromItsStart) {
    if (!testing::on_pipewire()) GTEST_SKIP() << "on PulseAudio a late stream's start depends on the sink's latency";
    TonePlayer family({"--sink", "test_sink", "--name", "Family", "--freq", "440", "--amp", "0.3", "--delay-ms",
                       "1000", "--seconds", "2.5", "--child-freq", "1000", "--child-delay-ms", "1050",
                       "--child-seconds", "1"});
    auto r = testing::record_for(family.app_id(), "app", 3000ms, file("child.wav"), false);
    ASSERT_TRUE(r.result.ok()) << r.result.error().message();
    ASSERT_TRUE(family.wait_playing(2));
    EXPECT_NEAR(amplitude(r.wav, 440, 1.3, 2.3), 0.3, 0.04);
    int child_windows = 0;
    for (double t = 0; t + 0.01 <= r.wav.seconds(); t += 0.01)
        if (testing::tone_amplitude(testing::window(r.wav, t, t + 0.01), 1000, r.wav.sample_rate) >= 0.15)
            ++child_windows;
    // 1 s of tone in 10 ms windows; the windows at its two edges may fall short.
    EXPECT_GE(child_windows, 97) << "the child's tone is not whole";
    EXPECT_LE(child_windows, 101);
}

TEST_F(PulseCapture, StreamsOpenedLaterAndReopenedJoinTheRecording) {
    // Another application plays on the sink, so that it runs at that player's latency and not
    // an idle null sink's 2 s (a stream of ours can only join a sink-input once it exists).
    TonePlayer other({"--sink", "test_sink", "--name", "Other", "--freq", "1000", "--seconds", "15"});
    ASSERT_TRUE(other.wait_playing());
    ASSERT_TRUE(testing::monitor_until_sound("test_sink", "output"));
    // Silent for 0.5 s, a stream until 1.4 s, a gap, a new stream from 1.7 s on.
    TonePlayer player({"--sink", "test_sink", "--name", "Late", "--freq", "440", "--delay-ms", "500",
                       "--reopen-after-ms", "900", "--gap-ms", "300", "--seconds", "5"});
    auto r = testing::record_for(player.app_id(), "app", 3200ms, file("late.wav"), false);
    ASSERT_TRUE(r.result.ok()) << r.result.error().message();
    EXPECT_GT(r.wav.seconds(), 2.7);
    EXPECT_LT(r.wav.seconds(), 3.3);
    EXPECT_LT(amplitude(r.wav, 440, 0.0, 0.3), 0.02);  // nothing played yet: silence, counted
    EXPECT_GT(amplitude(r.wav, 440, 0.8, 1.3), 0.4);
    EXPECT_GT(amplitude(r.wav, 440, 2.3, 3.0), 0.4);
}

// A record stream that asks for small fragments pulls PipeWire's processing block down for every
// stream on the device as it connects, and the others click; starting a recording must leave
// another program's recording of the same sink whole.
TEST_F(PulseCapture, StartingARecordingLeavesAnotherRecordingOfTheSinkWhole) {
    TonePlayer tone(
        {"--sink", "test_sink", "--name", "ToneApp", "--freq", "441", "--seconds", "10", "--latency-ms", "1000"});
    ASSERT_TRUE(tone.wait_playing());
    const auto raw = file("observer.raw");
    std::thread observer([&] {
        testing::run_program({"timeout", "-s", "INT", "6", "parec", "--latency-msec=100", "-d", "test_sink.monitor",
                              "--rate=48000", "--channels=1", "--format=s16le", "--raw", raw.string()});
    });
    // What an idle null sink rendered ahead before the observer connected never reaches it: wait
    // until it hears the tone, then give it 0.5 s of its own before the recording starts.
    const auto heard = [&] {
        std::error_code e;
        const auto size = std::filesystem::file_size(raw, e);
        return e ? 0 : size;
    };
    for (int i = 0; i < 300 && heard() < 48000u; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(500ms);
    const auto take = testing::record_for("test_sink", "output", 1500ms, file("take.wav"));
    const auto heard_before_end = heard();
    observer.join();
    ASSERT_TRUE(take.result.ok()) << take.result.error().message();
    std::ifstream in(raw, std::ios::binary);
    const std::string observed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(observed.size(), heard_before_end) << "the observer ended before the recording did";
    std::vector<double> x(observed.size() / 2);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = std::int16_t(std::uint8_t(observed[2 * i]) | std::uint8_t(observed[2 * i + 1]) << 8) / 32768.0;
    ASSERT_GT(x.size(), 48000u * 2);
    // The observer's own start: the first sound, then 0.1 s.
    const auto first = std::find_if(x.begin(), x.end(), [](double v) { return std::fabs(v) > 0.01; });
    x.erase(x.begin(), std::min(x.end(), first + 4800));
    EXPECT_EQ(testing::sine_breaks(x, 441, 48000), std::vector<double>{}) << "seconds after the observer's first sound and 0.1 s";
}

// 640 Hz is 75 samples a period at 48 kHz: every update's stretch of sound holds the same
// highest sample. (With 440 Hz one update in five peaks a step lower, and the peak falls by
// 0.86 at it; a reading after a fragment that ends on it shows 0.43.)
TEST_F(PulseCapture, MonitorLevelsFollowTheToneAndFallToZero) {
    auto player = std::make_unique<TonePlayer>(
        std::vector<std::string>{"--sink", "test_sink", "--name", "Meter", "--freq", "640", "--seconds", "10"});
    ASSERT_TRUE(player->wait_playing());
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto levels = std::make_shared<LevelState>();
    Result<void> result;
    std::thread t([&] {
        result = level_monitor_thread(audio::system_audio_platform(), {"test_sink", "output", stop, levels});
    });
    // An idle null sink may take up to its 2 s latency to render again for a new reader.
    for (int i = 0; i < 50 && levels->read().peak_l < 0.1f; ++i) std::this_thread::sleep_for(100ms);
    // The highest of a few readings: a pass that found no packet has just let the peak fall.
    LevelReading playing{};
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(30ms);
        const LevelReading r = levels->read();
        if (r.peak_l > playing.peak_l) playing = r;
    }
    player.reset();
    bool fell = false;
    for (int i = 0; i < 60 && !fell; ++i) {
        std::this_thread::sleep_for(100ms);
        fell = levels->read() == LevelReading{};
    }
    stop->store(true);
    t.join();
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_NEAR(playing.peak_l, 0.5, 0.05);
    EXPECT_NEAR(playing.peak_r, 0.5, 0.05);
    EXPECT_NEAR(playing.hold_l, 0.5, 0.05);
    EXPECT_TRUE(fell) << "the levels did not fall to 0";
}

TEST_F(PulseCapture, UnloadingTheSinkEndsTheRecordingWithAPlayableFile) {
    const std::string module = pactl({"load-module", "module-null-sink", "sink_name=doomed_sink"});
    ASSERT_FALSE(module.empty());
    auto stop = std::make_shared<std::atomic<bool>>(false);
    RecordingCells cells;
    cells.stop_flag = stop;
    Result<void> result;
    const auto path = file("doomed.wav");
    std::thread t([&] {
        result = recording_thread(audio::system_audio_platform(),
                                  {"doomed_sink", "output", path, cells, std::make_shared<LevelState>()});
    });
    // With our reader attached, a suspend and resume brings the new sink's clock to now.
    std::this_thread::sleep_for(300ms);
    pactl({"suspend-sink", "doomed_sink", "1"});
    pactl({"suspend-sink", "doomed_sink", "0"});
    std::this_thread::sleep_for(1000ms);
    std::string index = module;
    index.erase(index.find_last_not_of(" \n") + 1);
    pactl({"unload-module", index});
    t.join();
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().message().empty());
    const auto wav = testing::read_wav(path);
    EXPECT_TRUE(wav.valid);
    EXPECT_GT(wav.frames(), 0u);
    EXPECT_EQ(wav.frames(), cells.frames->load());
}

TEST_F(PulseCapture, NoServerFailsAtTheEnumeratorStep) {
    Result<std::vector<AudioDevice>> listed = Error("not run");
    testing::Recorded recorded, app;
    {
        testing::NoSoundServer none(dir / "nothing-here");
        listed = list_audio_devices_job(audio::system_audio_platform());
        recorded = testing::record_for("test_sink", "output", 10ms, file("none.wav"), false);
        app = testing::record_for("app:1", "app", 10ms, file("none-app.wav"), false);
    }
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().message(), texts::create_enumerator_failed);
    ASSERT_FALSE(recorded.result.ok());
    EXPECT_EQ(recorded.result.error().message(), texts::create_enumerator_failed);
    ASSERT_FALSE(app.result.ok());
    EXPECT_EQ(app.result.error().message(), texts::activate_loopback_failed);
}

}  // namespace
}  // namespace rec

namespace rec {
namespace {

TEST(ListAudioDevicesCommand, AnswersTheListInKeyOrderOrTheEnumeratorText) {
    REQUIRE_PULSE_SERVER();
    fakes::FakeApp app;
    auto answer = app.call(dispatch_command, app.invocation("list_audio_devices", json::object()));
    ASSERT_TRUE(answer.ok) << answer.json_text;
    EXPECT_TRUE(answer.json_text.starts_with(
        R"([{"id":"test_mic","name":"TestMic","kind":"input","isDefault":true},)"
        R"({"id":"test_sink","name":"TestSink","kind":"output","isDefault":true},)"))
        << answer.json_text;

    fakes::CallAnswer refused;
    {
        testing::NoSoundServer none("/nonexistent");
        refused = app.call(dispatch_command, app.invocation("list_audio_devices", json::object()));
    }
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text(), texts::create_enumerator_failed);
}

}  // namespace
}  // namespace rec
