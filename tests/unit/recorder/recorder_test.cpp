/*
 * Checks the recorder's state machine with scripted threads in place of real capture. Each test
 * queues a Script saying how the next recording or monitor thread behaves, starts it through the
 * recorder, then compares the returned Result, the status snapshot and the fake's counters. A
 * recording ends in one of two ways: stop hands out a record that finish completes, or reap
 * collects a thread that ended by itself. The status message outlives single operations, so many
 * tests plant a known text first and check whether it was kept, replaced or cleared. Calls to
 * stop_monitor are made with op_lock held.
 */
#include "recorder/recorder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "fakes/scripted_capture.hpp"
#include "recorder/level_meter.hpp"

namespace rec {
namespace {

namespace fs = std::filesystem;
using testing::Behaviour;
using testing::Script;
using testing::ScriptedCapture;

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("recorder-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id and test name may have left, since
        // several tests check whether a file exists.
        fs::remove_all(dir);
        fs::create_directories(dir);
        recorder = Recorder::create(fake.bodies());
    }
    void TearDown() override {
        // A test may end with a recording still running. Stopping and finishing it here, and then
        // the monitor, comes before the folder is removed, because the threads may still be using
        // it. When nothing is recording, stop returns an error and finish is skipped.
        if (auto stopped = recorder->stop(); stopped) (void)recorder->finish(std::move(stopped.value()));
        {
            std::lock_guard<std::mutex> l(recorder->op_lock());
            recorder->stop_monitor();
        }
        fs::remove_all(dir);
    }

    // The id also names the file, so a test can find its output as dir / (id + ".wav").
    Result<void, Error> start(const std::string& id = "20260101120000-0000abcd") {
        return recorder->start("sink-1", "Speakers", "output", id, dir / (id + ".wav"));
    }
    // Sets the last error through a failing monitor start.
    void set_message(const std::string& text) {
        // The failing monitor leaves nothing running, only its text in the status. It works only
        // while no recording runs, because a monitor start during a recording starts no thread and
        // would not use the script.
        fake.monitor_scripts.push_back({Behaviour::FailAtOnce, text});
        ASSERT_FALSE(recorder->start_monitor("bad", "input"));
        ASSERT_EQ(recorder->status().message, text);
    }

    fs::path dir;
    ScriptedCapture fake;
    std::shared_ptr<Recorder> recorder;
};

TEST_F(RecorderTest, FreshStatusHasEveryKeyInOrder) {
    // Comparing the dumped text rather than parsed JSON makes key order part of the check, and
    // shows that absent values are null while the message is an empty string.
    EXPECT_EQ(recorder->status().to_json().dump(),
              R"({"state":"idle","deviceId":null,"deviceName":null,"deviceKind":null,"recordingId":null,)"
              R"("filePath":null,"elapsedSecs":0.0,"message":"","peakL":0.0,"peakR":0.0,"holdL":0.0,)"
              R"("holdR":0.0,"monitoring":false})");
}

TEST_F(RecorderTest, StatusDuringRecordingHasEveryKeyInOrder) {
    // The level 0.43f has to appear as 0.43 in the JSON. Widened to double and printed in full it
    // would read 0.4300000071525574.
    fake.recording_scripts.push_back({Behaviour::Run, "", 48000, true, 0.43f});
    ASSERT_TRUE(start("20260101120000-0000abcd"));
    // 24000 frames at the scripted 48000 Hz give the 0.5 seconds expected below.
    fake.last_recording->cells.frames->store(24000);
    const std::string path = (dir / "20260101120000-0000abcd.wav").string();
    EXPECT_EQ(recorder->status().to_json().dump(),
              R"({"state":"recording","deviceId":"sink-1","deviceName":"Speakers","deviceKind":"output",)"
              R"("recordingId":"20260101120000-0000abcd","filePath":")" + path +
              R"(","elapsedSecs":0.5,"message":"","peakL":0.43,"peakR":0.43,"holdL":0.43,"holdR":0.43,)"
              R"("monitoring":false})");
}

// One way for the capture thread to behave during the start-up wait, with the outcome the caller,
// the status and the folder should show.
struct JudgementCase {
    const char* name;
    Script script;
    std::string expected_error;   // empty: the start succeeds
    // When false, the text planted before the start must still be there after the failure.
    bool sets_message;            // the error becomes the status message
    // Only a failure reported by the thread removes the file. After a crash or an early clean end
    // it stays on disk.
    bool file_remains;
};

TEST_F(RecorderTest, StartJudgesTheThreadAfterItsWait) {
    const std::vector<JudgementCase> cases = {
        {"fails at once", {Behaviour::FailAtOnce, "打开音频设备失败"}, "打开音频设备失败", true, false},
        {"crashes", {Behaviour::Throw}, "录音线程异常退出", false, true},
        {"ends cleanly", {Behaviour::ReturnAtOnce}, "录音线程提前退出", false, true},
        {"keeps running", {Behaviour::Run}, "", false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Planted anew for every case, so that a message kept, replaced or cleared can be told
        // apart.
        set_message("启动音频客户端失败");
        fake.recording_scripts.push_back(c.script);
        // A fresh id per case keeps a file left by one case from satisfying the check of the next.
        const std::string id = "20260101120000-0000000" + std::to_string(n++);
        auto result = start(id);
        const auto status = recorder->status();
        if (c.expected_error.empty()) {
            ASSERT_TRUE(result);
            EXPECT_EQ(status.state, "recording");
            EXPECT_EQ(status.message, "");  // a successful start clears a monitor's failure
            ASSERT_TRUE(recorder->stop());
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), c.expected_error);
            EXPECT_EQ(status.state, "idle");
            EXPECT_EQ(status.message, c.sets_message ? c.expected_error : "启动音频客户端失败");
        }
        EXPECT_EQ(fs::exists(dir / (id + ".wav")), c.file_remains);
    }
}

TEST_F(RecorderTest, OutputFolderThatCannotBeMadeIsRefused) {
    // A regular file stands where the parent folder should be, so creating the folder fails. The
    // zero count below shows that this is found out before any thread starts.
    std::ofstream(dir / "plain-file") << "x";
    auto result = recorder->start("sink-1", "Speakers", "output", "r", dir / "plain-file" / "r.wav");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "创建录音目录失败");
    EXPECT_EQ(fake.recordings_started, 0);
}

// The refused start must not touch the running one: no second thread is started, and the status
// still carries the first id.
TEST_F(RecorderTest, SecondStartIsRefusedAndTheFirstGoesOn) {
    ASSERT_TRUE(start("first"));
    auto second = start("second");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "已有录音正在进行");
    EXPECT_EQ(fake.recordings_started, 1);
    auto status = recorder->status();
    EXPECT_EQ(status.state, "recording");
    EXPECT_EQ(status.recording_id, "first");
}

TEST_F(RecorderTest, StartStopsARunningMonitorEvenWhenRefused) {
    // The first recording is stopped again before the monitor begins, because a monitor start
    // during a recording would start nothing and leave nothing to test.
    ASSERT_TRUE(start("first"));
    ASSERT_TRUE(recorder->stop());  // the stopped thread ends once it sees its flag
    ASSERT_TRUE(recorder->start_monitor("mic", "input"));
    EXPECT_TRUE(recorder->status().monitoring);

    // The recording fails, yet the monitor is already gone by then and is not brought back.
    fake.recording_scripts.push_back({Behaviour::FailAtOnce, "打开音频设备失败"});
    ASSERT_FALSE(start("second"));
    EXPECT_EQ(fake.monitors_alive, 0);
    EXPECT_FALSE(recorder->status().monitoring);
}

TEST_F(RecorderTest, SampleRateComesFromTheThreadAndIsAtLeastOne) {
    // A rate of 0 counts as 1, so 5 frames last 5 seconds instead of dividing by zero. The other
    // rows are plain quotients, such as 88200 / 44100 = 2.
    for (auto [rate, frames, expected] : std::vector<std::tuple<std::uint64_t, std::uint64_t, double>>{
             {44100, 88200, 2.0}, {0, 5, 5.0}, {48000, 96000, 2.0}}) {
        fake.recording_scripts.push_back({Behaviour::Run, "", rate});
        ASSERT_TRUE(start("r" + std::to_string(rate)));
        // The frame counter is shared with the recorder, so storing into it moves the elapsed time
        // without any audio.
        fake.last_recording->cells.frames->store(frames);
        EXPECT_DOUBLE_EQ(recorder->status().elapsed_secs, expected);
        // The record is given the same duration that the status has just shown, so stopping does
        // not lose the rate.
        auto stopped = recorder->stop();
        ASSERT_TRUE(stopped);
        EXPECT_DOUBLE_EQ(stopped->duration_secs, expected);
        ASSERT_TRUE(recorder->finish(std::move(stopped.value())));
    }
}

TEST_F(RecorderTest, PauseAndResume) {
    // Both calls are made before the loop body runs, and both must be refused when nothing is
    // recording.
    for (auto idle : {recorder->pause(), recorder->resume()}) {
        ASSERT_FALSE(idle);
        EXPECT_EQ(idle.error().message(), "暂无录音任务");
    }
    ASSERT_TRUE(start());
    ASSERT_TRUE(recorder->pause());
    // Repeating a pause, or a resume further down, succeeds and changes nothing.
    ASSERT_TRUE(recorder->pause());
    EXPECT_EQ(recorder->status().state, "paused");
    // The pause reaches the capture thread through this shared flag, so the state text alone would
    // not prove it.
    EXPECT_TRUE(fake.last_recording->cells.pause_flag->load());
    ASSERT_TRUE(recorder->resume());
    ASSERT_TRUE(recorder->resume());
    EXPECT_EQ(recorder->status().state, "recording");
}

TEST_F(RecorderTest, StopAnswersAtOnceAndFinishWaitsForTheThread) {
    fake.recording_scripts.push_back({Behaviour::Run, "", 48000, true, 0.5f});
    ASSERT_TRUE(start("r1"));
    fake.last_recording->cells.frames->store(96000);
    auto stopped = recorder->stop();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->recording_id, "r1");
    EXPECT_EQ(stopped->device_name, "Speakers");
    EXPECT_EQ(stopped->device_kind, "output");
    // The size is still 0 here because only finish reads it, once the thread has ended. The fake's
    // file is then 4 bytes long.
    EXPECT_EQ(stopped->file_size, 0u);
    EXPECT_DOUBLE_EQ(stopped->duration_secs, 2.0);
    ASSERT_TRUE(stopped->thread.has_value());
    const auto status = recorder->status();
    EXPECT_EQ(status.state, "idle");
    // Levels drop to zero at the stop, without waiting for finish.
    EXPECT_EQ(status.peak_l, 0.0f);

    auto finished = recorder->finish(std::move(stopped.value()));
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->file_size, 4u);
    EXPECT_FALSE(finished->thread.has_value());
    // Checked without polling: finish has waited for the thread, so it must be gone by now.
    EXPECT_EQ(fake.recordings_alive, 0);

    auto again = recorder->stop();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "当前没有进行中的录音");
}

TEST_F(RecorderTest, FinishReportsTheThreadsOutcome) {
    // The thread ends on its own before the stop; nothing reaps it, so the stop still takes it.
    auto stop_after_end = [&](const std::string& id, const std::string& error, bool crash) {
        // EXPECT is used in this lambda because the ASSERT macros return without a value, which
        // does not compile in a function that returns one.
        EXPECT_TRUE(start(id));
        fake.fail_running(error, crash);
        EXPECT_TRUE(testing::eventually([&] { return fake.recordings_alive == 0; }));
        return std::move(recorder->stop().value());
    };

    // The stop has to come before set_message, which needs the recorder to be free of a running
    // recording to plant its text.
    auto crashed_recording = stop_after_end("crashed", "", true);
    set_message("before");
    auto crashed = recorder->finish(std::move(crashed_recording));
    ASSERT_FALSE(crashed);
    EXPECT_EQ(crashed.error().message(), "录音线程异常退出");
    // A crash is reported to the caller only, while the failure below also becomes the status
    // message.
    EXPECT_EQ(recorder->status().message, "before");

    auto failed = recorder->finish(stop_after_end("failed", "写入 WAV 结束失败", false));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "写入 WAV 结束失败");
    EXPECT_EQ(recorder->status().message, "写入 WAV 结束失败");

    // A clean finish clears the message.
    ASSERT_TRUE(start("clean"));
    ASSERT_TRUE(recorder->finish(std::move(recorder->stop().value())));
    EXPECT_EQ(recorder->status().message, "");

    // A record without a thread only reads the size.
    FinishedRecording bare;
    bare.output_path = dir / "clean.wav";
    auto read = recorder->finish(std::move(bare));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->file_size, 4u);
}

TEST_F(RecorderTest, ReapCollectsAThreadThatEndedByItself) {
    fake.recording_scripts.push_back({Behaviour::Run, "", 48000, true, 0.7f});
    ASSERT_TRUE(start("r1"));
    // Reaping a live recording yields nothing and leaves it running.
    EXPECT_FALSE(recorder->reap().has_value());  // still running
    fake.last_recording->cells.frames->store(48000);
    fake.fail_running("设备已移除");
    ASSERT_TRUE(testing::eventually([&] { return fake.recordings_alive == 0; }));

    std::optional<FinishedRecording> reaped;
    // Polled again, since the fake's alive count reaching zero does not prove that the recorder
    // already sees the thread as ended.
    ASSERT_TRUE(testing::eventually([&] { return (reaped = recorder->reap()).has_value(); }));
    EXPECT_EQ(reaped->recording_id, "r1");
    EXPECT_DOUBLE_EQ(reaped->duration_secs, 1.0);
    EXPECT_EQ(reaped->file_size, 4u);
    // The record comes back complete, with its size read and no thread left to join, so it needs
    // no call to finish.
    EXPECT_FALSE(reaped->thread.has_value());
    EXPECT_TRUE(fs::exists(dir / "r1.wav"));

    // Two rounds show that reading the status does not use up the message, and that the record is
    // handed out only once.
    for (int poll = 0; poll < 2; ++poll) {
        const auto status = recorder->status();
        EXPECT_EQ(status.state, "idle");
        EXPECT_EQ(status.message, "设备已移除");
        EXPECT_EQ(status.peak_l, 0.0f);
        EXPECT_EQ(status.hold_r, 0.0f);
        EXPECT_FALSE(recorder->reap().has_value());
    }
}

TEST_F(RecorderTest, ReapOfACleanEndKeepsTheMessage) {
    // An older recording's failed finish sets the message while the next one runs.
    ASSERT_TRUE(start("r0"));
    fake.fail_running("earlier");
    ASSERT_TRUE(testing::eventually([&] { return fake.recordings_alive == 0; }));
    // The record keeps the thread's failure to itself until finish is called, so a second
    // recording can start in the meantime.
    auto older = std::move(recorder->stop().value());
    ASSERT_TRUE(start("r1"));
    // This has to follow the start of r1, because a successful start clears the message and would
    // wipe "earlier".
    ASSERT_FALSE(recorder->finish(std::move(older)));
    // An empty text makes the thread end without an error. Unlike a clean finish, the reap below
    // must not clear the message.
    fake.fail_running("");
    std::optional<FinishedRecording> reaped;
    ASSERT_TRUE(testing::eventually([&] { return (reaped = recorder->reap()).has_value(); }));
    EXPECT_EQ(recorder->status().message, "earlier");
}

TEST_F(RecorderTest, MonitorStartJudgement) {
    // Each row holds the script, the error returned to the caller and the status message
    // afterwards. As with recordings, only a failure reported by the thread replaces "before".
    const std::vector<std::tuple<Script, std::string, std::string>> cases = {
        {{Behaviour::FailAtOnce, "启动音频客户端失败"}, "启动音频客户端失败", "启动音频客户端失败"},
        {{Behaviour::Throw}, "监听线程异常退出", "before"},
        {{Behaviour::ReturnAtOnce}, "监听线程提前退出", "before"},
    };
    for (const auto& [script, error, message] : cases) {
        // Planted in every round, since the first case overwrites it.
        set_message("before");
        fake.monitor_scripts.push_back(script);
        auto result = recorder->start_monitor("mic", "input");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), error);
        auto status = recorder->status();
        EXPECT_FALSE(status.monitoring);
        EXPECT_EQ(status.message, message);
    }
    set_message("before");
    ASSERT_TRUE(recorder->start_monitor("mic", "input"));
    auto status = recorder->status();
    EXPECT_TRUE(status.monitoring);
    EXPECT_EQ(status.message, "before");  // a monitor start leaves the message alone
}

// A monitor is identified by device id and kind together. Asking again for the same pair succeeds
// without a new thread even though the old one has died, and the status goes on saying it is
// monitoring.
TEST_F(RecorderTest, MonitorOfTheSameSourceIsKeptEvenAfterItFailed) {
    ASSERT_TRUE(recorder->start_monitor("mic", "input"));
    fake.fail_running("设备已移除");
    ASSERT_TRUE(testing::eventually([&] { return fake.monitors_alive == 0; }));
    ASSERT_TRUE(recorder->start_monitor("mic", "input"));
    EXPECT_EQ(fake.monitors_started, 1);
    EXPECT_TRUE(recorder->status().monitoring);

    // Another kind replaces it; the old thread is joined before the new one starts.
    ASSERT_TRUE(recorder->start_monitor("mic", "output"));
    EXPECT_EQ(fake.monitors_started, 2);
    // One live thread after each change of source shows that the previous monitor is not left
    // running.
    EXPECT_EQ(fake.monitors_alive, 1);
    ASSERT_TRUE(recorder->start_monitor("mic2", "output"));
    EXPECT_EQ(fake.monitors_started, 3);
    EXPECT_EQ(fake.monitors_alive, 1);
}

// The request is accepted but ignored, so a caller must read the monitoring flag to learn whether
// a monitor runs.
TEST_F(RecorderTest, MonitorDuringARecordingStartsNothing) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(recorder->start_monitor("mic", "input"));
    EXPECT_EQ(fake.monitors_started, 0);
    EXPECT_FALSE(recorder->status().monitoring);
}

TEST_F(RecorderTest, StoppingTheMonitorResetsLevelsOnlyWithoutRecording) {
    fake.monitor_scripts.push_back({Behaviour::Run, "", 48000, false, 0.6f});
    ASSERT_TRUE(recorder->start_monitor("mic", "input"));
    EXPECT_FLOAT_EQ(recorder->status().peak_l, 0.6f);
    {
        // stop_monitor is called with the lock already held. The inner scope releases it before
        // the status is read.
        std::lock_guard<std::mutex> l(recorder->op_lock());
        recorder->stop_monitor();
    }
    EXPECT_EQ(fake.monitors_alive, 0);
    auto idle = recorder->status();
    EXPECT_FALSE(idle.monitoring);
    EXPECT_EQ(idle.peak_l, 0.0f);

    // With a recording running the levels belong to it, so stopping a monitor that does not exist
    // must leave 0.8 in place.
    fake.recording_scripts.push_back({Behaviour::Run, "", 48000, true, 0.8f});
    ASSERT_TRUE(start());
    {
        std::lock_guard<std::mutex> l(recorder->op_lock());
        recorder->stop_monitor();
    }
    EXPECT_FLOAT_EQ(recorder->status().peak_l, 0.8f);
}

// A monitor start racing a recording start must never leave both running.
TEST_F(RecorderTest, MonitorAndRecordingNeverRunTogether) {
    // Either order is fine: a monitor that came first is stopped by the recording start, and one
    // that comes later starts nothing. The repetition gives both orders a chance to occur.
    for (int i = 0; i < 100; ++i) {
        std::thread monitor([&] { (void)recorder->start_monitor("mic", "input"); });
        auto started = start("race" + std::to_string(i));
        // Joined before the first assertion, because a failed ASSERT would return and destroy a
        // joinable std::thread, which terminates the program.
        monitor.join();
        ASSERT_TRUE(started);
        auto status = recorder->status();
        ASSERT_EQ(status.state, "recording");
        ASSERT_FALSE(status.monitoring);
        ASSERT_EQ(fake.monitors_alive, 0) << "iteration " << i;
        ASSERT_TRUE(recorder->finish(std::move(recorder->stop().value())));
    }
    // The checks in the loop see only the end state. This counter also catches an overlap that was
    // over before they ran.
    EXPECT_EQ(fake.overlaps, 0);
}

}  // namespace
}  // namespace rec
