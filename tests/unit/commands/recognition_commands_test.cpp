/*
 * Follows a recognition from the command to its error event. The command answers at once, with a
 * refusal text or with null once the job is started, and the job later reports through a
 * recognize-error event. Tests wait for that event and then look at the mark straight away, so the
 * mark has to be released before the event is emitted. Two tests pass their own job body to
 * start_recognition and so get past the command's checks to reach failures inside the job.
 */
#include "commands/recognition_commands.hpp"

#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "fakes/held_job.hpp"
#include "fakes/scripted_capture.hpp"
#include "fakes/test_state.hpp"
#include "fakes/wav_fixture.hpp"

namespace rec {
namespace {

namespace fs = std::filesystem;

// The command's checks and the task's paths that end before the chat service; the exchanges
// with the service are the loopback integration tests'.
class RecognitionCommand : public ::testing::Test {
protected:
    void SetUp() override {
        state().recorder = Recorder::create(capture.bodies());
        app.manage(t.state);
        testing::write_wav(state().recordings_dir / "song.wav", 8000, 1, 800);
    }
    void TearDown() override {
        // Stopping fails when nothing is recording, and then there is nothing to finish. Otherwise
        // the stopped recording is finished here, so none outlives the test.
        if (auto stopped = state().recorder->stop()) (void)state().recorder->finish(std::move(stopped.value()));
    }
    AppState& state() { return *t.state; }
    fakes::CallAnswer recognize(const std::string& id) {
        return app.call(dispatch_command, app.invocation("recognize_and_rename_recording", json{{"id", id}}));
    }
    bool marked(const std::string& id) { return is_recognizing(state(), id); }

    testing::ScriptedCapture capture;
    fakes::TestState t;
    fakes::FakeApp app;
};

TEST_F(RecognitionCommand, RefusalsAnswerTheirTextAndLeaveNoMark) {
    {
        // The block ends the held job, so the next block starts with "song" unmarked by finishing.
        fakes::HeldJob finishing(state(), JobKind::finishing, "song");
        auto busy = recognize("song");
        EXPECT_FALSE(busy.ok);
        EXPECT_EQ(busy.text(), "该文件正在后台处理中，请稍后再试");
        EXPECT_FALSE(marked("song"));
    }
    {
        fakes::HeldJob recognizing(state(), JobKind::recognition, "song");
        EXPECT_EQ(recognize("song").text(), "该文件正在识曲中，请稍候");
        // The mark belongs to the job already running; a refused second request must not clear it.
        EXPECT_TRUE(marked("song"));
    }

    // Empty, malformed and unknown ids share one text here; the page is not told which of them it
    // was.
    for (const std::string id : {"", "a/b", "a\\b", "missing"}) {
        auto refused = recognize(id);
        EXPECT_FALSE(refused.ok) << id;
        EXPECT_EQ(refused.text(), "文件不存在") << id;
        EXPECT_FALSE(marked(id)) << id;
    }

    ASSERT_TRUE(state().recorder->start("sink", "Speakers", "output", "live", state().recordings_dir / "live.wav"));
    EXPECT_EQ(recognize("live").text(), "正在录音中，无法处理当前任务");
    EXPECT_FALSE(marked("live"));
    // A refusal is the command's own answer and is not repeated as an event.
    EXPECT_TRUE(app.emitter->events().empty());
}

TEST_F(RecognitionCommand, AJobThatEndsBeforeTheServiceReportsOneErrorAfterTheMarkIsGone) {
    // No settings file: the defaults, recognition switched off. An editing mark does not refuse.
    fakes::HeldJob editing(state(), JobKind::editing, "song");
    // Being switched off is found by the job and not by the command, so the answer is a success
    // and the error arrives as an event.
    auto answer = recognize("song");
    ASSERT_TRUE(answer.ok) << answer.json_text;
    EXPECT_EQ(answer.json_text, "null");
    auto event = app.emitter->wait_for("recognize-error");
    ASSERT_TRUE(event);
    // The raw payload is compared, which fixes the order of the keys as well: error before id.
    EXPECT_EQ(event->payload, R"({"error":"未启用歌词识曲，请在设置中开启","id":"song"})");
    EXPECT_FALSE(marked("song"));
    EXPECT_EQ(app.emitter->events().size(), 1u);
    EXPECT_TRUE(fs::exists(state().recordings_dir / "song.wav"));
}

TEST_F(RecognitionCommand, ACrashInsideTheJobIsReportedAndReleasesTheMark) {
    // The exception is caught around the job body and becomes a fixed text; "boom" does not reach
    // the page.
    ASSERT_TRUE(start_recognition(app.handle(), state(), "song",
                                  []() -> Answer<RecognizeResult> { throw std::runtime_error("boom"); }));
    auto event = app.emitter->wait_for("recognize-error");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->payload, R"({"error":"识曲任务异常中断","id":"song"})");
    EXPECT_FALSE(marked("song"));
}

TEST_F(RecognitionCommand, AnErrorTextThatIsNotUtf8StillReachesThePage) {
    ASSERT_TRUE(start_recognition(app.handle(), state(), "song", []() -> Answer<RecognizeResult> {
        // The literal is split because "c" is a hex digit and would be read as part of \xe9. That
        // lead byte has no continuation, so it becomes one U+FFFD and the text around it stays.
        return std::string("读取字幕失败: \xe9" "chec");
    }));
    auto event = app.emitter->wait_for("recognize-error");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->parsed().at("error"), "读取字幕失败: \xEF\xBF\xBD" "chec");
    EXPECT_FALSE(marked("song"));
}

}  // namespace
}  // namespace rec
