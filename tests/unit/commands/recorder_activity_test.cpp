/*
 * Checks what other commands learn from the recorder before they touch a recording:
 * recorder_activity gives the current id and status, and resolve_recording_for_job turns an id
 * into its record and path or a refusal text. The scripted capture lets a recording run and pause
 * while the files are looked up. The order matters, as the recorder is asked before the folder is
 * searched.
 */
#include "commands/recorder_activity.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "fakes/scripted_capture.hpp"
#include "fakes/test_state.hpp"

namespace rec {
namespace {

namespace fs = std::filesystem;

class RecorderActivityTest : public ::testing::Test {
protected:
    void SetUp() override { state().recorder = Recorder::create(fake.bodies()); }
    void TearDown() override {
        // An idle recorder refuses to stop, which skips the finish; a recording left by a test is
        // completed here.
        if (auto stopped = state().recorder->stop()) (void)state().recorder->finish(std::move(stopped.value()));
    }
    AppState& state() { return *t.state; }
    void record(const std::string& id) {
        ASSERT_TRUE(state().recorder->start("sink", "Speakers", "output", id, state().recordings_dir / (id + ".wav")));
    }

    testing::ScriptedCapture fake;
    fakes::TestState t;
};

TEST_F(RecorderActivityTest, ActivityFollowsTheRecorder) {
    // Idle is told by an absent id, not by an empty one.
    auto idle = recorder_activity(state());
    EXPECT_FALSE(idle.id.has_value());
    EXPECT_EQ(idle.status, "idle");
    record("r1");
    ASSERT_TRUE(state().recorder->pause());
    auto paused = recorder_activity(state());
    EXPECT_EQ(paused.id, "r1");
    EXPECT_EQ(paused.status, "paused");
}

TEST_F(RecorderActivityTest, TheRecordingItselfIsRefusedFirst) {
    // The file being recorded exists, so a lookup would find it as "recording"; the recorder's
    // own test comes first and answers its text.
    record("r1");
    // A paused recording still owns its file, so it is refused with the same text as a running
    // one.
    for (bool paused : {false, true}) {
        if (paused) {
            ASSERT_TRUE(state().recorder->pause());
        }
        auto refused = resolve_recording_for_job(state(), "r1");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "正在录音中，无法处理当前任务");
    }
    // Another id goes on to the lookup.
    auto other = resolve_recording_for_job(state(), "r2");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "文件不存在");
}

TEST_F(RecorderActivityTest, ResolvesAFinishedRecording) {
    // A recording under another id is running throughout, and it does not hinder the lookup of
    // finished files.
    record("r1");
    // Four bytes are no complete WAV, yet the lookup accepts the file: it does not check that the
    // audio can be read.
    fakes::write_text_file(state().recordings_dir / "done.wav", "RIFF");
    auto missing = resolve_recording_for_job(state(), "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "文件不存在");

    auto found = resolve_recording_for_job(state(), "done");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->first.id, "done");
    EXPECT_EQ(found->first.status, "done");
    // The answer is a pair: the record first, then the path of the audio file.
    EXPECT_EQ(found->second, state().recordings_dir / "done.wav");

    // A folder under the recording's name is no file.
    fs::create_directories(state().recordings_dir / "dir.wav");
    auto folder = resolve_recording_for_job(state(), "dir");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "文件不存在");
}

}  // namespace
}  // namespace rec
