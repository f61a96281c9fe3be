// The road of a recording through the dispatcher, as the page drives it, against the private
// sound server and Debian's ffmpeg.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "commands/dispatcher.hpp"
#include "commands/recording_commands.hpp"
#include "common/process.hpp"
#include "fakes/fake_app.hpp"
#include "fakes/test_state.hpp"
#include "ffmpeg/locate.hpp"
#include "pulse_support.hpp"

namespace rec {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::vector<std::string> tone_args() {
    return {"--sink", "test_sink", "--name", "ToneApp", "--freq", "440", "--amp", "0.5", "--seconds", "30"};
}

class RecordingRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        state().recorder = Recorder::create();
        app.manage(t.state);
    }
    void TearDown() override { on_app_exit(state()); }

    AppState& state() { return *t.state; }
    fakes::CallAnswer call(const std::string& name, json payload = json::object()) {
        return app.call(dispatch_command, app.invocation(name, std::move(payload)));
    }
    fakes::CallAnswer start(const std::string& device, const std::string& format) {
        return call("start_recording", {{"deviceId", device}, {"deviceName", "TestSink"}, {"deviceKind", "output"},
                                        {"recordFormat", format}});
    }
    json status() { return call("get_recorder_status").value(); }
    // The page monitors the chosen source before a take: until the meter shows the tone (or,
    // for a silent source, for 2 s), then stops the monitor and starts the recording.
    void monitor_then_stop(const std::string& id, const std::string& kind, bool expect_level = true) {
        auto monitored = call("start_level_monitor", {{"deviceId", id}, {"deviceKind", kind}});
        EXPECT_TRUE(monitored.ok) << monitored.json_text;
        const auto deadline = Clock::now() + (expect_level ? 6s : 2s);
        double peak = 0;
        while (Clock::now() < deadline && (!expect_level || peak < 0.2)) {
            std::this_thread::sleep_for(100ms);
            peak = status()["peakL"].get<double>();
        }
        if (expect_level) {
            EXPECT_GE(peak, 0.2) << "the monitor never showed the tone";
        }
        EXPECT_TRUE(call("stop_level_monitor").ok);
    }
    // Polls the status every 100 ms, as the page does, until the recording holds secs of audio.
    json poll_until(double secs) {
        json s;
        const auto deadline = Clock::now() + 15s;
        do {
            std::this_thread::sleep_for(100ms);
            s = status();
            polls.push_back(s);
        } while (s["elapsedSecs"].get<double>() < secs && Clock::now() < deadline);
        return s;
    }

    fakes::TestState t;
    fakes::FakeApp app;
    std::vector<json> polls;
};

TEST_F(RecordingRoadTest, RecordsTheSinkAndSavesTheWav) {
    REQUIRE_PULSE_SERVER();
    testing::TonePlayer tone(tone_args());
    ASSERT_TRUE(tone.wait_playing());
    monitor_then_stop("test_sink", "output");
    const auto started_at = Clock::now();
    auto started = start("test_sink", "wav");
    ASSERT_TRUE(started.ok) << started.json_text;
    EXPECT_EQ(started.value()["state"], "recording");
    const std::string id = started.value()["recordingId"];

    poll_until(2.0);
    double last = -1, peak = 0;
    for (const auto& s : polls) {
        EXPECT_GE(s["elapsedSecs"].get<double>(), last);
        last = s["elapsedSecs"];
        peak = std::max(peak, s["peakL"].get<double>());
    }
    EXPECT_GT(last, polls.front()["elapsedSecs"].get<double>());
    EXPECT_GT(peak, 0.3);

    const auto stop_called = Clock::now();
    auto stopped = call("stop_recording");
    const auto stop_answered = Clock::now();
    ASSERT_TRUE(stopped.ok) << stopped.json_text;
    EXPECT_LT(stop_answered - stop_called, 100ms);
    EXPECT_EQ(stopped.value()["status"], "saving");
    const double wall = std::chrono::duration<double>(stop_called - started_at).count();

    auto saved = app.emitter->wait_for("recording-saved");
    ASSERT_TRUE(saved);
    const auto record = saved->parsed();
    EXPECT_EQ(record["id"], id);
    EXPECT_EQ(record["status"], "done");
    const auto wav = testing::read_wav(state().recordings_dir / (id + ".wav"));
    ASSERT_TRUE(wav.valid);  // both sizes match the file
    EXPECT_EQ(wav.sample_rate, 48000u);
    EXPECT_EQ(wav.channels, 2u);
    EXPECT_DOUBLE_EQ(record["durationSecs"].get<double>(), wav.seconds());
    EXPECT_NEAR(wav.seconds(), wall, 0.3);
    EXPECT_NEAR(testing::tone_amplitude(testing::window(wav, 0.5, 1.5), 440, wav.sample_rate), 0.5, 0.05);
    EXPECT_FALSE(is_finishing(state(), id));
}

TEST_F(RecordingRoadTest, PauseFreezesTheElapsedTime) {
    REQUIRE_PULSE_SERVER();
    testing::TonePlayer tone(tone_args());
    ASSERT_TRUE(tone.wait_playing());
    ASSERT_TRUE(start("test_sink", "wav").ok);
    poll_until(0.5);
    ASSERT_EQ(call("pause_recording").value()["state"], "paused");
    std::this_thread::sleep_for(150ms);  // packets in flight when the flag was set
    const double frozen = status()["elapsedSecs"];
    std::this_thread::sleep_for(600ms);
    auto paused = status();
    EXPECT_EQ(paused["state"], "paused");
    EXPECT_DOUBLE_EQ(paused["elapsedSecs"].get<double>(), frozen);
    ASSERT_EQ(call("resume_recording").value()["state"], "recording");
    EXPECT_GT(poll_until(frozen + 0.3)["elapsedSecs"].get<double>(), frozen);
    ASSERT_TRUE(call("stop_recording").ok);
    ASSERT_TRUE(app.emitter->wait_for("recording-saved"));
}

TEST_F(RecordingRoadTest, Mp3At256IsConvertedByDebiansFfmpeg) {
    REQUIRE_PULSE_SERVER();
    auto ffmpeg = locate_ffmpeg();
    ASSERT_TRUE(ffmpeg);
    EXPECT_EQ(ffmpeg.value(), fs::path("/usr/bin/ffmpeg"));

    testing::TonePlayer tone(tone_args());
    ASSERT_TRUE(tone.wait_playing());
    auto started = start("test_sink", "mp3_256");
    ASSERT_TRUE(started.ok) << started.json_text;
    const std::string id = started.value()["recordingId"];
    poll_until(1.5);
    auto stopped = call("stop_recording");
    EXPECT_EQ(stopped.value()["status"], "converting");
    auto done = app.emitter->wait_for("mp3-convert-done", 60s);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->parsed()["fileName"], id + ".mp3");
    EXPECT_FALSE(fs::exists(state().recordings_dir / (id + ".wav")));

    auto probe = run_process("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                  "stream=codec_name,bit_rate", "-of", "csv=p=0",
                                                  (state().recordings_dir / (id + ".mp3")).string()});
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->out, "mp3,256000\n");
}

TEST_F(RecordingRoadTest, FailingFfmpegKeepsTheWav) {
    REQUIRE_PULSE_SERVER();
    // An ffmpeg in the working folder is found before the one on the PATH.
    const fs::path tools = t.dir / "tools";
    fs::create_directories(tools);
    fakes::write_text_file(tools / "ffmpeg", "#!/bin/sh\necho 'Unknown encoder' >&2\nexit 1\n");
    ::chmod((tools / "ffmpeg").c_str(), 0755);
    const fs::path old_cwd = fs::current_path();
    fs::current_path(tools);

    testing::TonePlayer tone(tone_args());
    ASSERT_TRUE(tone.wait_playing());
    auto started = start("test_sink", "mp3_320");
    ASSERT_TRUE(started.ok) << started.json_text;
    const std::string id = started.value()["recordingId"];
    poll_until(0.5);
    ASSERT_TRUE(call("stop_recording").ok);
    auto failed = app.emitter->wait_for("mp3-convert-error", 30s);
    fs::current_path(old_cwd);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->parsed(), json({{"error", "转 MP3 失败: Unknown encoder（请确认 ffmpeg 支持 libmp3lame）"}, {"id", id}}));
    EXPECT_TRUE(testing::read_wav(state().recordings_dir / (id + ".wav")).valid);
    EXPECT_FALSE(fs::exists(state().recordings_dir / (id + ".mp3")));
}

// The start of a take as the page makes it: the level monitor runs on the chosen source, the
// page stops it and starts the recording. No client but ours holds a low-latency reader, and
// the tone is played with a desktop player's 2 s buffer, so the sink would render far ahead of
// a stream that connects after the monitor's stream is gone. A marker tone (a child of the
// player, in the same process tree) starts 0.5 s after the start.
class TakeStartTest : public RecordingRoadTest {
protected:
    static constexpr double marker_freq = 1000;

    // Monitors `id` as the page does, then takes `seconds` of it through stop_level_monitor and start_recording, signalling the
    // marker player's group at the start. Gives the saved file and the time the take ran.
    std::pair<testing::WavFile, double> take(const std::string& id, const std::string& kind, double seconds,
                                             pid_t marker_group, bool expect_level) {
        monitor_then_stop(id, kind, expect_level);
        const auto started_at = Clock::now();
        if (marker_group > 0) ::kill(-marker_group, SIGUSR1);
        auto started = call("start_recording", {{"deviceId", id}, {"deviceName", "Source"}, {"deviceKind", kind},
                                                {"recordFormat", "wav"}});
        EXPECT_TRUE(started.ok) << started.json_text;
        if (!started.ok) return {};
        const std::string rid = started.value()["recordingId"];
        std::this_thread::sleep_until(started_at + std::chrono::duration<double>(seconds));
        const auto stop_called = Clock::now();
        EXPECT_TRUE(call("stop_recording").ok);
        const double ran = std::chrono::duration<double>(stop_called - started_at).count();
        EXPECT_TRUE(app.emitter->wait_for("recording-saved"));
        return {testing::read_wav(state().recordings_dir / (rid + ".wav")), ran};
    }

    // Where a tone first reaches half its amplitude, in seconds (20 ms windows, 5 ms apart).
    static double onset(const testing::WavFile& w, double freq, double amplitude) {
        // Whole milliseconds: summing 0.005 steps would put a 0.600 s onset just past 0.6.
        for (int ms = 0; (ms + 20) / 1000.0 <= w.seconds(); ms += 5) {
            const double t = ms / 1000.0;
            if (testing::tone_amplitude(testing::window(w, t, t + 0.02), freq, w.sample_rate) >= amplitude / 2)
                return (ms + 10) / 1000.0;
        }
        return -1;
    }

    // The length of the digital silence at the start of the file, in seconds.
    static double leading_silence(const testing::WavFile& w) {
        const auto x = w.channel(0);
        std::size_t n = 0;
        while (n < x.size() && x[n] == 0) ++n;
        return double(n) / w.sample_rate;
    }

    std::vector<std::string> player(const std::string& sink) {
        return {"--sink", sink, "--name", "Desktop", "--freq", "440", "--amp", "0.3", "--seconds", "30",
                "--latency-ms", "2000", "--child-freq", std::to_string(marker_freq), "--child-delay-ms", "500",
                "--child-latency-ms", "20", "--child-waits-signal", "1"};
    }

    // A 2.5 s take of `device_id` (empty: the player's application) after the level monitor,
    // of the player on `sink`: as long as it ran, with the marker at 0.5 s.
    void expect_take_after_the_monitor_holds_its_start(const std::string& sink, const std::string& kind,
                                                       const std::string& device_id, bool check_leading_silence) {
        testing::TonePlayer tone(player(sink));
        ASSERT_TRUE(tone.wait_playing());
        auto [wav, ran] = take(device_id.empty() ? tone.app_id() : device_id, kind, 2.5, tone.pid(), true);
        ASSERT_TRUE(wav.valid);
        EXPECT_NEAR(wav.seconds(), ran, 0.15);
        if (check_leading_silence) {
            EXPECT_LT(leading_silence(wav), 0.15);
        }
        EXPECT_NEAR(onset(wav, marker_freq, 0.3), 0.5, 0.1);
    }
};

TEST_F(TakeStartTest, OutputTakeAfterTheMonitorHoldsItsStart) {
    REQUIRE_PULSE_SERVER();
    expect_take_after_the_monitor_holds_its_start("test_sink", "output", "test_sink", false);
}

TEST_F(TakeStartTest, ApplicationTakeAfterTheMonitorHoldsItsStart) {
    REQUIRE_PULSE_SERVER();
    expect_take_after_the_monitor_holds_its_start("test_sink", "app", "", true);
}

TEST_F(TakeStartTest, InputTakeAfterTheMonitorHoldsItsStart) {
    REQUIRE_PULSE_SERVER();
    expect_take_after_the_monitor_holds_its_start("mic_feed", "input", "test_mic", true);
}

// What was played up to the stop's call is in the file: the player's steady tone is there, at
// its level, to within 25 ms of the moment 停止录音 was called.
class TakeEndTest : public TakeStartTest {
protected:
    void expect_sound_up_to_the_stop(const std::string& kind) {
        testing::TonePlayer tone({"--sink", "test_sink", "--name", "Desktop", "--freq", "440", "--amp", "0.3",
                                  "--seconds", "30", "--latency-ms", "2000"});
        ASSERT_TRUE(tone.wait_playing());
        auto [wav, ran] = take(kind == "app" ? tone.app_id() : "test_sink", kind, 2.0, 0, true);
        ASSERT_TRUE(wav.valid);
        EXPECT_GE(wav.seconds(), ran);
        EXPECT_NEAR(testing::tone_amplitude(testing::window(wav, ran - 0.025, ran), 440, wav.sample_rate), 0.3, 0.05);
    }
};

TEST_F(TakeEndTest, OutputTakeHoldsTheSoundUpToTheStop) {
    REQUIRE_PULSE_SERVER();
    if (!testing::on_pipewire()) GTEST_SKIP() << "PulseAudio hands a record stream its sound without delay";
    expect_sound_up_to_the_stop("output");
}

TEST_F(TakeEndTest, ApplicationTakeHoldsTheSoundUpToTheStop) {
    REQUIRE_PULSE_SERVER();
    if (!testing::on_pipewire()) GTEST_SKIP() << "PulseAudio hands a record stream its sound without delay";
    expect_sound_up_to_the_stop("app");
}

TEST_F(TakeStartTest, SilentMicrophoneTakeIsAsLongAsItRan) {
    REQUIRE_PULSE_SERVER();
    auto [wav, ran] = take("test_mic", "input", 2.0, 0, false);
    ASSERT_TRUE(wav.valid);
    EXPECT_NEAR(wav.seconds(), ran, 0.15);
}

TEST_F(RecordingRoadTest, UnknownDeviceLeavesNoFile) {
    REQUIRE_PULSE_SERVER();
    auto answer = start("no_such_sink", "wav");
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.text(), "打开音频设备失败");
    EXPECT_TRUE(fs::is_empty(state().recordings_dir));
    auto s = status();
    EXPECT_EQ(s["state"], "idle");
    EXPECT_EQ(s["message"], "打开音频设备失败");
}

}  // namespace
}  // namespace rec
