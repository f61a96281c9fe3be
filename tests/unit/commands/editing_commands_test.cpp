/*
 * Tests the recording editing commands at two levels: the parsers of segment lists directly, and
 * the commands through the dispatcher of a fake app. A launch either refuses at once with a text,
 * or sets an editing mark on the recording id, answers null and leaves the outcome to an event
 * from the job. Most cases therefore check both the answer and is_editing for the id, because a
 * mark left behind would block later edits of that recording. HeldJob puts a mark in place
 * beforehand to play a recording that is already busy.
 */
#include "commands/editing_commands.hpp"

#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "commands/recording_commands.hpp"
#include "commands/segment_args.hpp"
#include "fakes/fake_app.hpp"
#include "fakes/held_job.hpp"
#include "fakes/scripted_capture.hpp"
#include "fakes/test_state.hpp"
#include "fakes/wav_fixture.hpp"

namespace rec {
namespace {

namespace fs = std::filesystem;

// An element may be an array in field order or an object with named fields, and one list may mix
// both. The first row also shows that an unknown key such as "x" is ignored and that whole numbers
// pass as seconds, while index takes no 1.0 and no -1.
TEST(SegmentArgs, ListElementsTable) {
    struct Case {
        const char* json;
        bool audio;           // AudioSegment list, else SplitSegmentInput list
        const char* refusal;  // a part of the message; empty: accepted
    } cases[] = {
        {R"([[0, 1.5, 9.25, 7.75], {"index": 1, "startSecs": 2, "endSecs": 3, "durationSecs": 1, "x": true}])", true, ""},
        {R"([[0, 1.5, 9.25]])", true, "invalid length 3, expected struct AudioSegment with 4 elements"},
        {R"([[0, 1.5, 9.25, 7.75, 1]])", true, "invalid length 5, expected fewer elements in array"},
        {R"([{"index": 1.0, "startSecs": 0, "endSecs": 1, "durationSecs": 1}])", true,
         "invalid type: floating point `1.0`, expected u64"},
        {R"([{"index": -1, "startSecs": 0, "endSecs": 1, "durationSecs": 1}])", true,
         "invalid value: integer `-1`, expected u64"},
        {R"([{"index": 0, "endSecs": 1}])", true, "missing field `startSecs`"},
        {R"([{"index": 0, "startSecs": "1", "endSecs": 1}])", true, "invalid type: string \"1\", expected f64"},
        {R"(["x"])", true, "invalid type: string \"x\", expected struct AudioSegment"},
        {R"({"index": 0})", true, "invalid type: map, expected a sequence"},
        {R"([{"endSecs": 5, "startSecs": 2}, [1, 2]])", false, ""},
        {R"([{"startSecs": 2}])", false, "missing field `endSecs`"},
        {R"([[1]])", false, "invalid length 1, expected struct SplitSegmentInput with 2 elements"},
        {R"([null])", false, "invalid type: null, expected struct SplitSegmentInput"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const json v = json::parse(c.json);
        const std::string error = c.audio ? (parse_audio_segments(v) ? "" : parse_audio_segments(v).error())
                                          : (parse_split_segments(v) ? "" : parse_split_segments(v).error());
        // An accepted row needs an exact comparison: find("") matches at position 0 of every
        // string, so the substring check would pass whatever the error was.
        if (std::string(c.refusal).empty())
            EXPECT_EQ(error, "");
        else
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
    }
    const auto segments = parse_audio_segments(json::parse(R"([[0, 1.5, 9.25, 7.75]])")).value();
    EXPECT_EQ(segments.at(0), (AudioSegment{0, 1.5, 9.25, 7.75}));
    // The keys come in reverse order, so a parser that went by position would give {5, 2} here
    // instead of {2, 5}.
    const auto ranges = parse_split_segments(json::parse(R"([{"endSecs": 5, "startSecs": 2}])")).value();
    EXPECT_EQ(ranges.at(0), (SplitSegmentInput{2.0, 5.0}));
}

class EditingLaunch : public ::testing::Test {
protected:
    EditingLaunch() {
        // The recorder is replaced before the state is handed to the app, so commands run on the
        // scripted capture.
        ts.state->recorder = Recorder::create(capture.bodies());
        app.manage(ts.state);
        testing::write_wav(dir() / "a.wav", 8000, 1, 8000);
    }
    // Runs while the members still exist; they are destroyed only after this body ends.
    ~EditingLaunch() override { on_app_exit(state()); }
    const AppState& state() const { return *ts.state; }
    fs::path dir() const { return ts.state->recordings_dir; }
    fakes::CallAnswer call(const std::string& name, json args) {
        return app.call(dispatch_command, app.invocation(name, std::move(args)));
    }

    testing::ScriptedCapture capture;
    fakes::TestState ts;
    fakes::FakeApp app;
};

// Segment i runs from 2i to 2i + 1 seconds: for two segments the list is [0, 0, 1, 1], [1, 2, 3,
// 1]. Zero gives an empty list.
json remove_args(const std::string& id, int segments) {
    json list = json::array();
    for (int i = 0; i < segments; ++i) list.push_back({i, i * 2.0, i * 2.0 + 1, 1.0});
    return {{"id", id}, {"startSecs", 0}, {"endSecs", 1}, {"segments", list}, {"totalSecs", 4}};
}

TEST_F(EditingLaunch, OwnRefusalsComeBeforeTheMark) {
    // With the recording already marked, a command that looked at the mark first would answer with
    // the busy text. Getting its own refusal proves the order of the checks.
    fakes::HeldJob editing(state(), JobKind::editing, "a");
    auto answer = call("remove_recording_segment", remove_args("a", 1));
    EXPECT_EQ(answer.text(), "只剩一段，无法删除。若要丢弃请关闭后删除整条录音。");
    answer = call("split_recording_segments", {{"id", "a"}, {"segments", json::array({{0, 1}})}});
    EXPECT_EQ(answer.text(), "只检测到 1 段，无法拆分。请确认各首歌之间有明显静音停顿。");
    // Nothing of the mark was touched: it is still the one set above.
    EXPECT_TRUE(is_editing(state(), "a"));
    answer = call("remove_recording_segment", remove_args("a", 0));
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(is_editing(state(), "a"));
}

TEST_F(EditingLaunch, BusyAndLookupRefusalsLeaveNoMark) {
    // The rows about missing files pass two segments, enough to get past the refusal of a single
    // segment and reach the lookup.
    struct Case {
        const char* command;
        json args;
        const char* busy;  // set: "finishing", "recognizing", "editing", or "" for none
        const char* text;
    } cases[] = {
        {"trim_recording_silence", {{"id", "a"}}, "finishing", "该文件正在后台处理中，请稍后再试"},
        {"apply_recording_segment", {{"id", "a"}, {"startSecs", 0}, {"endSecs", 1}}, "recognizing", "该文件正在识曲中，请稍候"},
        {"analyze_recording_segments", {{"id", "a"}}, "editing", "该文件正在编辑中，请稍候"},
        {"remove_recording_segment", remove_args("missing", 2), "", "文件不存在"},
        {"split_recording_segments", {{"id", "x/y"}, {"segments", json::array({{0, 1}, {1, 2}})}}, "", "文件不存在"},
        {"analyze_recording_segments", {{"id", "live"}}, "", "正在录音中，无法处理当前任务"},
    };
    // Runs through the whole table, because the last row needs "live" to be the recording in
    // progress.
    ASSERT_TRUE(state().recorder->start("sink", "扬声器", "output", "live", dir() / "live.wav"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.text);
        const std::string id = c.args["id"];
        const std::string busy = c.busy;
        // Lives until the end of the iteration: the mark is still held at the checks below and
        // gone before the next row, which may use the same id.
        std::optional<fakes::HeldJob> held;
        if (busy == "finishing") held.emplace(state(), JobKind::finishing, id);
        if (busy == "recognizing") held.emplace(state(), JobKind::recognition, id);
        if (busy == "editing") held.emplace(state(), JobKind::editing, id);
        const auto answer = call(c.command, c.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text(), c.text);
        // A refusal neither adds a mark nor clears one held by another job.
        EXPECT_EQ(is_editing(state(), id), busy == "editing");
    }
    (void)state().recorder->stop();
}

TEST_F(EditingLaunch, MalformedListsAreRefusedByTheDispatcher) {
    json args = remove_args("a", 2);
    // Only the first element is malformed, having three values; the second is complete.
    args["segments"] = json::array({{0, 1.5, 9.25}, {1, 2, 3, 1}});
    auto answer = call("remove_recording_segment", args);
    EXPECT_EQ(answer.text(),
              "invalid args `segments` for command `remove_recording_segment`: invalid length 3, expected struct "
              "AudioSegment with 4 elements");
    answer = call("split_recording_segments", {{"id", "a"}});
    EXPECT_EQ(answer.text(),
              "invalid args `segments` for command `split_recording_segments`: command split_recording_segments "
              "missing required key segments");
    EXPECT_FALSE(is_editing(state(), "a"));
}

TEST_F(EditingLaunch, AnswersNullAndTheFailureComesAsTheJobsEvent) {
    // 0.03 s of audio: accepted by the launch, refused by the job.
    testing::write_wav(dir() / "short.wav", 8000, 1, 240);
    const auto answer = call("analyze_recording_segments", {{"id", "short"}});
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json_text, "null");
    // The failure comes from the job after the launch has answered, so the test has to wait for
    // it.
    const auto event = app.emitter->wait_for("segment-analyze-error");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->payload, R"({"error":"音频过短，无法分割","id":"short"})");
    // Checked without a further wait, so the job must release its mark before it sends the event.
    EXPECT_FALSE(is_editing(state(), "short"));
}

// A launch that throws once the mark is set (here: the thread's start runs out of memory)
// leaves no mark behind, so later edits of the recording are not refused for ever.
TEST_F(EditingLaunch, ALaunchThatThrowsAfterTheMarkLeavesNoMark) {
    // Works on a clone so that the failing job owner does not replace the fixture's. The command
    // is called directly, since the dispatcher would use the state managed by the app.
    AppState broken = state().clone();
    broken.jobs = BackgroundJobs::create([](std::function<void()>) { throw std::bad_alloc(); });
    const auto answer = trim_recording_silence(app.handle(), "a", broken);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "无法启动后台任务");
    EXPECT_FALSE(is_editing(broken, "a"));
    // The caller learns of a failed launch from the returned error alone; no event repeats it.
    EXPECT_TRUE(app.emitter->events().empty());
}

}  // namespace
}  // namespace rec
