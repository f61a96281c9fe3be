// The recorder's commands as the page calls them: through the dispatcher, with the scripted
// capture threads in place of the sound server.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "commands/dispatcher.hpp"
#include "app/settings.hpp"
#include "fakes/fake_app.hpp"
#include "fakes/scripted_capture.hpp"
#include "fakes/test_state.hpp"
#include "commands/recording_commands.hpp"

namespace rec {
namespace {

namespace fs = std::filesystem;
using testing::Behaviour;
using testing::Script;

class RecorderCommandsTest : public ::testing::Test {
protected:
    // The recorder is replaced before the state is managed, so the commands in these tests run on
    // the scripted capture.
    void SetUp() override {
        state().recorder = Recorder::create(fake.bodies());
        app.manage(t.state);
    }
    void TearDown() override {
        // The exit completes a running recording and waits for those still finishing; the monitor
        // is stopped afterwards. stop_monitor is called directly here, not through a command, so
        // the operation lock is taken around it.
        on_app_exit(state());
        std::lock_guard<std::mutex> l(state().recorder->op_lock());
        state().recorder->stop_monitor();
    }

    AppState& state() { return *t.state; }
    fakes::CallAnswer call(const std::string& name, json payload = json::object()) {
        return app.call(dispatch_command, app.invocation(name, std::move(payload)));
    }
    // The defaults describe a valid start. Without a format the payload has no recordFormat key at
    // all, which differs from sending an empty one.
    fakes::CallAnswer start(const std::string& kind = "output", const std::string& id = "sink-1",
                            std::optional<std::string> format = std::nullopt) {
        json payload = {{"deviceId", id}, {"deviceName", "Speakers"}, {"deviceKind", kind}};
        if (format) payload["recordFormat"] = *format;
        return call("start_recording", payload);
    }
    // Reads the format from the stored settings, while current_record_format gives the one in use;
    // tests compare both.
    std::string saved_format() { return load_settings(state()).record_format; }

    // Declared first and so destroyed last: the recorder in the state was built from its bodies.
    testing::ScriptedCapture fake;
    fakes::TestState t;
    fakes::FakeApp app;
};

TEST_F(RecorderCommandsTest, LevelMonitorChecksItsSourceFirst) {
    const std::vector<std::tuple<std::string, std::string, std::string>> refused = {
        {"speaker", "mic", "来源类型无效"},
        {"", "", "来源类型无效"},
        {"\u3000", "mic", "来源类型无效"},
        {"input", "   ", "请先选择录音来源"},
    };
    // The kind is checked before the id, so the row with both empty answers the text about the
    // kind. The ideographic space U+3000 and a run of plain spaces count as blank.
    for (const auto& [kind, id, text] : refused) {
        auto answer = call("start_level_monitor", {{"deviceId", id}, {"deviceKind", kind}});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text(), text);
    }
    // A refusal must come before any capture is started.
    EXPECT_EQ(fake.monitors_started, 0);

    // The second, equal request finds the monitor running and keeps it, so one start is counted
    // for two calls. Blanks around both values are removed and the kind is lowercased: " Output "
    // becomes "output".
    for (int i = 0; i < 2; ++i) {
        auto answer = call("start_level_monitor", {{"deviceId", " mic "}, {"deviceKind", " Output "}});
        ASSERT_TRUE(answer.ok) << answer.json_text;
        EXPECT_EQ(answer.value()["monitoring"], true);
    }
    EXPECT_EQ(fake.monitors_started, 1);
    EXPECT_EQ(fake.last_monitor->device_id, "mic");
    EXPECT_EQ(fake.last_monitor->device_kind, "output");

    // Another device is asked for, so a new monitor has to start, and it takes this script and
    // fails.
    fake.monitor_scripts.push_back({Behaviour::FailAtOnce, "启动音频客户端失败"});
    auto failed = call("start_level_monitor", {{"deviceId", "other"}, {"deviceKind", "input"}});
    EXPECT_EQ(failed.text(), "启动音频客户端失败");
    // The failure stays in the status, so a later poll can still show it.
    EXPECT_EQ(call("get_recorder_status").value()["message"], "启动音频客户端失败");
}

TEST_F(RecorderCommandsTest, StopLevelMonitorAnswersTheStatus) {
    auto idle = call("stop_level_monitor");
    ASSERT_TRUE(idle.ok);
    EXPECT_EQ(idle.value()["state"], "idle");
    EXPECT_EQ(idle.value()["monitoring"], false);
    // Levels are numbers even when nothing runs, so the page can draw them without a test for
    // null.
    EXPECT_EQ(idle.value()["peakL"], 0.0);

    // The level of 0.5 gives the stop something to clear: the hold value has to be back at 0.0
    // afterwards.
    fake.monitor_scripts.push_back({Behaviour::Run, "", 48000, false, 0.5f});
    ASSERT_TRUE(call("start_level_monitor", {{"deviceId", "mic"}, {"deviceKind", "input"}}).ok);
    auto stopped = call("stop_level_monitor");
    EXPECT_EQ(stopped.value()["monitoring"], false);
    EXPECT_EQ(stopped.value()["holdL"], 0.0);
    // The stop has to wait for the monitor's thread; this count is read right after the answer.
    EXPECT_EQ(fake.monitors_alive, 0);

    // During a recording the monitor commands answer the recording and touch no levels.
    fake.recording_scripts.push_back({Behaviour::Run, "", 48000, true, 0.5f});
    ASSERT_TRUE(start().ok);
    // The request is no error during a recording, but it starts no monitor: the count below is
    // still the 1 from before.
    auto during = call("start_level_monitor", {{"deviceId", "mic"}, {"deviceKind", "input"}});
    EXPECT_EQ(during.value()["state"], "recording");
    EXPECT_EQ(during.value()["monitoring"], false);
    // The 0.5 is the recording's own level; a stop that reset the levels here would blank the
    // meter of a running recording.
    EXPECT_EQ(call("stop_level_monitor").value()["peakL"], 0.5);
    EXPECT_EQ(fake.monitors_started, 1);
}

TEST_F(RecorderCommandsTest, PauseResumeAndStatusPoll) {
    EXPECT_EQ(call("pause_recording").text(), "暂无录音任务");
    EXPECT_EQ(call("resume_recording").text(), "暂无录音任务");
    ASSERT_TRUE(start().ok);
    EXPECT_EQ(call("pause_recording").value()["state"], "paused");
    EXPECT_EQ(call("get_recorder_status").value()["state"], "paused");
    EXPECT_EQ(call("resume_recording").value()["state"], "recording");

    // A recording thread that fails on its own is collected by the next poll.
    fake.fail_running("设备已移除");
    json status;
    // The lambda keeps the last answer in status, so the checks below look at the very poll that
    // found the recorder idle, not at a later one.
    ASSERT_TRUE(testing::eventually([&] { return (status = call("get_recorder_status").value())["state"] == "idle"; }));
    EXPECT_EQ(status["state"], "idle");
    EXPECT_EQ(status["message"], "设备已移除");
    EXPECT_EQ(status["recordingId"], nullptr);
    // Collecting the failure does not use up its message; the next poll repeats it.
    EXPECT_EQ(call("get_recorder_status").value()["message"], "设备已移除");
}

TEST_F(RecorderCommandsTest, StartRecordingValidatesBeforeAnythingElse) {
    // A valid app source has the form "app:42", as the start test below uses; "app" alone and
    // "pid:42" do not. The no-break space counts as blank, and an empty id is asked about in words
    // that depend on the kind.
    const std::vector<std::tuple<std::string, std::string, std::string>> refused = {
        {"mic", "", "来源类型无效，应为 input / output / app"},
        {"", "sink", "来源类型无效，应为 input / output / app"},
        {"app", "  ", "请选择要录制的应用"},
        {"input", "\u00a0", "请选择录音设备"},
        {"app", "app", "应用来源格式无效"},
        {"app", "pid:42", "应用来源格式无效"},
    };
    for (const auto& [kind, id, text] : refused) {
        // A format other than the default is sent with each refused start, so storing it too early
        // would show below.
        auto answer = start(kind, id, "mp3_320");
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text(), text);
    }
    EXPECT_EQ(fake.recordings_started, 0);
    EXPECT_EQ(current_record_format(state()), "wav");
    // No settings file at all: a refused start saves nothing.
    EXPECT_FALSE(fs::exists(state().settings_path));
}

TEST_F(RecorderCommandsTest, StartRecordingStoresTheFormatAndNamesTheFile) {
    // Sent without a format, which leaves wav in use but still saves it.
    auto answer = start(" OUTPUT ", " sink-1 ");
    ASSERT_TRUE(answer.ok) << answer.json_text;
    EXPECT_EQ(current_record_format(state()), "wav");
    EXPECT_EQ(saved_format(), "wav");
    // The recorder gets the id as sent and the kind normalised.
    EXPECT_EQ(fake.last_recording->device_id, " sink-1 ");
    EXPECT_EQ(fake.last_recording->device_kind, "output");
    const auto status = answer.value();
    EXPECT_EQ(status["state"], "recording");
    EXPECT_EQ(status["deviceKind"], "output");
    const std::string id = status["recordingId"];
    // Fourteen digits, a dash and eight lowercase hex digits; the file name is this id with .wav
    // added.
    EXPECT_TRUE(std::regex_match(id, std::regex("^\\d{14}-[0-9a-f]{8}$"))) << id;
    EXPECT_EQ(status["filePath"], (state().recordings_dir / (id + ".wav")).string());
    EXPECT_TRUE(fs::exists(state().recordings_dir / (id + ".wav")));

    // Refused by the recorder: the new format is still current and saved, and only the new
    // (never created) path is cleaned up, not the running file.
    auto second = start("app", " app:42 ", "320");
    EXPECT_EQ(second.text(), "已有录音正在进行");
    EXPECT_EQ(current_record_format(state()), "mp3_320");
    EXPECT_EQ(saved_format(), "mp3_320");
    EXPECT_TRUE(fs::exists(state().recordings_dir / (id + ".wav")));
    // One entry is the running recording; the refused start has added none.
    EXPECT_EQ(std::distance(fs::directory_iterator(state().recordings_dir), fs::directory_iterator()), 1);
}

TEST_F(RecorderCommandsTest, FailedStartLeavesNoFile) {
    fake.recording_scripts.push_back({Behaviour::FailAtOnce, "打开音频设备失败"});
    auto answer = start();
    EXPECT_EQ(answer.text(), "打开音频设备失败");
    // Nothing is left in the folder, so the next listing shows no recording that holds no sound.
    EXPECT_TRUE(fs::is_empty(state().recordings_dir));
    EXPECT_EQ(call("get_recorder_status").value()["message"], "打开音频设备失败");
}

TEST_F(RecorderCommandsTest, IdsOfStartsInOneSecondDiffer) {
    std::set<std::string> ids;
    // The loop normally takes far less than a second, so most ids share their digits and differ in
    // the hex part alone.
    for (int i = 0; i < 20; ++i) ids.insert(new_recording_id());
    EXPECT_EQ(ids.size(), 20u);
}

TEST_F(RecorderCommandsTest, StopAnswersAtOnceAndMarksTheRecording) {
    EXPECT_EQ(call("stop_recording").text(), "当前没有进行中的录音");

    // While this is true the capture thread stays alive after its stop, which keeps the recording
    // in its finishing phase for as long as the checks need.
    auto hold = std::make_shared<std::atomic<bool>>(true);
    Script slow{Behaviour::Run};
    slow.hold_after_stop = hold;
    fake.recording_scripts.push_back(slow);
    const std::string id = start().value()["recordingId"];
    // Set before the stop, which reads it: 72000 frames at 48000 a second give the 1.5 seconds
    // checked below.
    fake.last_recording->cells.frames->store(72000);

    auto answer = call("stop_recording");
    ASSERT_TRUE(answer.ok) << answer.json_text;
    // ojson keeps the keys as they were sent; json would sort them and hide a wrong order.
    const auto info = ojson::parse(answer.json_text);
    std::vector<std::string> keys;
    for (auto& [k, v] : info.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "fileName", "filePath", "deviceName", "deviceKind", "durationSecs",
                                              "fileSize", "status", "createdAt", "updatedAt", "exists"}));
    EXPECT_EQ(info["id"], id);
    EXPECT_EQ(info["fileName"], id + ".wav");
    EXPECT_EQ(info["deviceName"], "Speakers");
    EXPECT_EQ(info["deviceKind"], "output");
    EXPECT_EQ(info["durationSecs"], 1.5);
    EXPECT_EQ(info["fileSize"], 4);
    EXPECT_EQ(info["status"], "saving");
    // A fresh recording gets one time for both fields, and the next check allows it to differ from
    // the clock by 5 seconds.
    EXPECT_EQ(info["createdAt"], info["updatedAt"]);
    EXPECT_NEAR(info["createdAt"].get<double>(), static_cast<double>(std::time(nullptr)), 5);
    EXPECT_EQ(info["exists"], true);

    // The thread still completes the file: the recording is marked, the recorder is idle.
    EXPECT_TRUE(is_finishing(state(), id));
    EXPECT_EQ(call("get_recorder_status").value()["state"], "idle");
    // Checked before the hold is released: the event must wait for the complete file.
    EXPECT_TRUE(app.emitter->events().empty());
    hold->store(false);
    ASSERT_TRUE(app.emitter->wait_for("recording-saved"));
    // Looked at right after the event, so the mark has to be gone before the event is emitted; the
    // page may act on the recording at once.
    EXPECT_FALSE(is_finishing(state(), id));
}

TEST_F(RecorderCommandsTest, TheFormatAtTheStopDecides) {
    ASSERT_TRUE(start("output", "sink-1", "wav").ok);
    // Changed while recording. The stop reads the format then in use, so a start as wav ends with
    // the status "converting".
    ASSERT_TRUE(call("set_record_format", {{"format", "mp3_256"}}).ok);
    EXPECT_EQ(call("stop_recording").value()["status"], "converting");
    // The fake file is no WAV that ffmpeg could convert: the conversion reports its failure.
    ASSERT_TRUE(app.emitter->wait_for("mp3-convert-error"));
}

TEST_F(RecorderCommandsTest, ExitCompletesARecordingAsWavWithoutEvent) {
    // MP3 is the format in use, yet the exit below leaves a WAV: it does not start a conversion.
    ASSERT_TRUE(start("output", "sink-1", "mp3_320").ok);
    const std::string id = call("get_recorder_status").value()["recordingId"];
    on_app_exit(state());
    // The capture thread has ended by the time the exit returns, so this needs no waiting.
    EXPECT_EQ(fake.recordings_alive, 0);
    EXPECT_EQ(call("get_recorder_status").value()["state"], "idle");
    EXPECT_TRUE(fs::exists(state().recordings_dir / (id + ".wav")));
    EXPECT_FALSE(fs::exists(state().recordings_dir / (id + ".mp3")));
    EXPECT_FALSE(is_finishing(state(), id));
    // A second exit finds nothing to complete and must not report anything either; the fixture's
    // teardown makes yet another.
    on_app_exit(state());
    EXPECT_TRUE(app.emitter->events().empty());
}

TEST_F(RecorderCommandsTest, ExitWaitsForEveryFinishingThread) {
    // Three stops in a row, all still finishing: the exit waits until each has reported.
    auto hold = std::make_shared<std::atomic<bool>>(true);
    std::string last_id;
    for (int i = 0; i < 3; ++i) {
        Script slow{Behaviour::Run};
        // The three threads share one flag, so a single store releases them together.
        slow.hold_after_stop = hold;
        fake.recording_scripts.push_back(slow);
        // Starting again succeeds although the earlier recordings are unfinished, because a stop
        // frees the recorder at once.
        ASSERT_TRUE(start().ok);
        last_id = call("stop_recording").value()["id"];
    }
    EXPECT_TRUE(app.emitter->events().empty());
    // The exit blocks until the finishing threads are done, so it needs a thread of its own;
    // called here directly it would never let this test reach the release of the flag.
    std::thread exit([&] { on_app_exit(state()); });
    hold->store(false);
    exit.join();
    // Counted without waiting: once the exit has returned, the three events must already have been
    // emitted.
    EXPECT_EQ(app.emitter->events_named("recording-saved").size(), 3u);
    EXPECT_FALSE(is_finishing(state(), last_id));
}

}  // namespace
}  // namespace rec
