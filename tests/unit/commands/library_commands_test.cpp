/*
 * Runs listing, deletion, export, subtitle reading and record lookup against real files in the
 * test state's recordings folder. Some tests call the C++ functions directly and compare values or
 * refusal texts; others go through dispatch_command and compare the JSON answer. The fixture
 * shares one state between the direct calls and the app handle, with a recorder fed by scripted
 * capture bodies. A HeldJob marks an id as busy for as long as the object lives, so a test can
 * reach a busy state without running a real job.
 */
#include "commands/library_commands.hpp"

#include <gtest/gtest.h>

#include <set>

#include "commands/dispatcher.hpp"
#include "fakes/fake_app.hpp"
#include "fakes/held_job.hpp"
#include "fakes/scripted_capture.hpp"
#include "fakes/test_state.hpp"
#include "fakes/wav_fixture.hpp"

namespace rec {
namespace {

namespace fs = std::filesystem;
using fakes::read_text_file;
using fakes::write_text_file;
using testing::write_wav;

class LibraryCommands : public ::testing::Test {
protected:
    LibraryCommands() {
        // The recorder is in place before the state is handed to the app, so direct calls and
        // dispatched commands meet the same recorder.
        ts.state->recorder = Recorder::create(capture.bodies());
        app.manage(ts.state);
    }
    const AppState& state() const { return *ts.state; }
    fs::path dir() const { return ts.state->recordings_dir; }

    // Starts a fake recording of id into the recordings folder.
    void record(const std::string& id) {
        // A failed ASSERT returns from this helper alone; the calling test goes on, and its later
        // checks fail as well.
        ASSERT_TRUE(state().recorder->start("sink", "扬声器", "output", id, dir() / (id + ".wav")));
    }

    fakes::CallAnswer call(const std::string& name, json args) {
        return app.call(dispatch_command, app.invocation(name, std::move(args)));
    }

    // Members are destroyed in reverse order, so the capture outlives the state whose recorder was
    // built from its bodies.
    testing::ScriptedCapture capture;
    fakes::TestState ts;
    fakes::FakeApp app;
};

TEST_F(LibraryCommands, ListingCarriesRecorderAndFinishingStates) {
    write_wav(dir() / "done.wav", 8000, 1, 8000);
    // WAV bytes under an upper-case MP3 name: the listing takes it as audio in either case of the
    // extension, keeps the name's own case and does not reject it for its content.
    write_wav(dir() / "Song.MP3", 8000, 1, 10);
    write_wav(dir() / "finishing.wav", 8000, 1, 8000);
    // This file, the backup and the subtitle are missing from the expected map below: a temporary
    // ending in .wav must be left out too, so the extension alone does not decide.
    write_text_file(dir() / "x.trim.tmp.wav", "temporary");
    write_text_file(dir() / "done.wav.replace.bak", "backup");
    write_text_file(dir() / "done.srt", "subtitle");
    record("live");
    fakes::HeldJob finishing(state(), JobKind::finishing, "finishing");

    // Keying by file name makes the comparison independent of the listing's order. A duplicate
    // record would vanish in the map; the count of 4 at the end catches it.
    auto statuses = [&] {
        std::map<std::string, std::string> out;
        const auto items = list_recordings(state()).value();
        for (const auto& item : items) out[item.file_name] = item.status;
        return out;
    };
    using M = std::map<std::string, std::string>;
    EXPECT_EQ(statuses(), (M{{"done.wav", "done"}, {"Song.MP3", "done"}, {"finishing.wav", "converting"},
                             {"live.wav", "recording"}}));
    ASSERT_TRUE(state().recorder->pause());
    EXPECT_EQ(statuses()["live.wav"], "paused");

    // Through the dispatcher: one array of records, keys in their declared order.
    const auto answer = call("list_recordings", json::object());
    ASSERT_TRUE(answer.ok) << answer.json_text;
    // rfind with position 0 tests for a prefix. The raw text is compared because parsing into json
    // can lose the order of the keys.
    EXPECT_EQ(answer.json_text.rfind(R"([{"id":")", 0), 0u);
    EXPECT_EQ(answer.value().size(), 4u);
}

TEST_F(LibraryCommands, ListingCollectsARecordingThatEndedByItself) {
    record("dies");
    capture.fail_running("录音设备已断开");
    // Waits for the capture thread to be gone; without this the next check could run before the
    // recording has ended.
    ASSERT_TRUE(testing::eventually([&] { return capture.recordings_alive == 0; }));
    EXPECT_EQ(state().recorder->status().state, "recording");  // not yet collected
    // Asking the recorder for its status does not collect the ended recording, but listing does,
    // so the file already counts as done here and the recorder is idle afterwards.
    const auto items = list_recordings(state()).value();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].status, "done");
    EXPECT_EQ(state().recorder->status().state, "idle");
}

TEST_F(LibraryCommands, DeleteRefusalsInOrder) {
    write_wav(dir() / "a.wav", 8000, 1, 10);
    record("rec");
    // Rows combine several reasons to show which one wins: "rec" is recording, finishing and
    // editing at once and answers the recording text; "a" with both marks answers the finishing
    // text. The row with a NUL gives its length, since the plain literal would end at the NUL and
    // become the valid id "a".
    struct Case {
        std::string id;
        bool finishing, editing;
        std::string text;
    } cases[] = {
        {"rec", true, true, "正在录音中，无法删除当前任务"},
        {"a", true, true, "正在转换为 MP3，请稍后再删除"},
        {"a", false, true, "该文件正在编辑中，请稍候"},
        {"a/b", false, false, "无效的音频 ID"},
        {"c:x", false, false, "无效的音频 ID"},
        {std::string("a\0", 2), false, false, "无效的音频 ID"},
        {"gone", false, false, "文件不存在"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The optionals live for one pass of the loop, so a row's marks are gone before the next
        // row is tried.
        std::optional<fakes::HeldJob> editing, finishing;
        if (c.editing) editing.emplace(state(), JobKind::editing, c.id);
        if (c.finishing) finishing.emplace(state(), JobKind::finishing, c.id);
        EXPECT_EQ(delete_recording(c.id, state()).error(), c.text);
    }
    EXPECT_TRUE(fs::exists(dir() / "a.wav"));
    EXPECT_TRUE(fs::exists(dir() / "rec.wav"));
    // Recognition does not block a delete.
    fakes::HeldJob recognizing(state(), JobKind::recognition, "a");
    EXPECT_TRUE(delete_recording("a", state()));
}

// The real file operations, with removals of chosen file names failing.
class FailingRemove : public FileOps {
public:
    // Compared with the last path component exactly, case included.
    std::set<std::string> failing;
    std::error_code remove(const fs::path& p) override {
        // The file is left untouched, as with a real failed removal; other names go on to the real
        // operation.
        if (failing.count(p.filename().string())) return std::make_error_code(std::errc::device_or_resource_busy);
        return FileOps::remove(p);
    }
};

TEST_F(LibraryCommands, DeleteRemovesAudioAndSubtitle) {
    write_wav(dir() / "a.mp3", 8000, 1, 10);
    write_wav(dir() / "a.wav", 8000, 1, 10);
    write_text_file(dir() / "a.SRT", "s");
    write_text_file(dir() / "gone.srt", "s");

    // A subtitle without audio is not a recording: the delete is refused and the subtitle stays.
    EXPECT_EQ(delete_recording("gone", state()).error(), "文件不存在");
    EXPECT_TRUE(fs::exists(dir() / "gone.srt"));

    FailingRemove ops;
    // Two audio files share the id "a" and the MP3 is the one chosen. When its removal fails the
    // delete stops there, so the subtitle is not lost while its audio remains.
    ops.failing = {"a.mp3"};
    EXPECT_EQ(delete_recording("a", state(), ops).error(), "删除文件失败: Device or resource busy");
    EXPECT_TRUE(fs::exists(dir() / "a.mp3"));
    EXPECT_TRUE(fs::exists(dir() / "a.SRT"));

    ops.failing = {"a.SRT"};
    ASSERT_TRUE(delete_recording("a", state(), ops));  // the MP3 goes; the subtitle failure is no error
    EXPECT_FALSE(fs::exists(dir() / "a.mp3"));
    EXPECT_TRUE(fs::exists(dir() / "a.wav"));

    // The same id now reaches a.wav, the audio that was left, and takes the subtitle along because
    // no removal is made to fail this time.
    const auto answer = call("delete_recording", {{"id", "a"}});
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json_text, "null");
    EXPECT_FALSE(fs::exists(dir() / "a.wav"));
    EXPECT_FALSE(fs::exists(dir() / "a.SRT"));
}

TEST_F(LibraryCommands, ExportThroughTheSaveDialog) {
    const fs::path source = dir() / "歌 'one'.wav";
    write_wav(source, 8000, 1, 800);
    const std::string content = read_text_file(source);
    const fs::path chosen = ts.dir / "out/copy.wav";
    fs::create_directories(chosen.parent_path());
    // The chosen file exists already, so the export has to replace its content and not merely
    // create a file.
    write_text_file(chosen, "an older file");

    app.save_dialog->answer = chosen;
    const auto exported = call("export_recording", {{"id", "歌 'one'"}});
    ASSERT_TRUE(exported.ok) << exported.json_text;
    EXPECT_EQ(exported.json_text, "null");
    EXPECT_EQ(read_text_file(chosen), content);
    const auto questions = app.save_dialog->questions();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "下载录音");
    EXPECT_EQ(questions[0].proposed_name, "歌 'one'.wav");
    EXPECT_EQ(questions[0].filter.name, "音频");
    EXPECT_EQ(questions[0].filter.extensions, (std::vector<std::string>{"mp3", "wav"}));

    // Cancelled: null, nothing written.
    app.save_dialog->answer.reset();
    const fs::path other = ts.dir / "out/never.wav";
    // Cancelling counts as success, not as an error, so the page has nothing to report.
    EXPECT_TRUE(export_recording(app.handle(), "歌 'one'", state()));
    EXPECT_FALSE(fs::exists(other));

    // Onto the recording itself: it keeps its content.
    app.save_dialog->answer = source;
    EXPECT_TRUE(export_recording(app.handle(), "歌 'one'", state()));
    EXPECT_EQ(read_text_file(source), content);

    app.save_dialog->answer = ts.dir / "no-such-folder/x.wav";
    // Just the prefix is compared, as the rest of the text depends on the system's error.
    EXPECT_EQ(export_recording(app.handle(), "歌 'one'", state()).error().rfind("保存失败: ", 0), 0u);
    EXPECT_EQ(export_recording(app.handle(), "missing", state()).error(), "文件不存在");
    // Export answers an invalid id as a file that does not exist, unlike delete, which has its own
    // text for it.
    EXPECT_EQ(export_recording(app.handle(), "a/b", state()).error(), "文件不存在");
    // The four are the first export, the cancelled one, the one onto itself and the one into a
    // missing folder.
    EXPECT_EQ(app.save_dialog->questions().size(), 4u);  // the refused ones never asked
}

TEST_F(LibraryCommands, SubtitleAndRecordOfOneId) {
    // The literal is split after \xBF because a hex escape takes in every hex digit that follows,
    // and the "1" would join it. The leading byte order mark is dropped on reading and the stray
    // \xFF becomes U+FFFD.
    write_text_file(dir() / "a.srt", "\xEF\xBB\xBF" "1\n歌词\xFF\n");
    write_wav(dir() / "a.wav", 8000, 1, 8000);

    EXPECT_EQ(call("read_recording_srt", {{"id", "a"}}).text(), "1\n歌词\uFFFD\n");
    // No subtitle for a valid id is an ordinary answer, null; an id that is invalid is an error.
    EXPECT_EQ(call("read_recording_srt", {{"id", "b"}}).json_text, "null");
    const auto refused = call("read_recording_srt", {{"id", "a/b"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text(), "无效的音频 ID");

    EXPECT_EQ(load_recording_item("a", state()).value().file_name, "a.wav");
    EXPECT_EQ(load_recording_item("b", state()).error(), "文件不存在");
}

}  // namespace
}  // namespace rec
