/*
 * Renames real files and checks the name that results, what is refused and what happens when
 * others act at the same time. rename_recording_file takes an optional hook, called with the
 * target just before a move is tried, and an optional LyricsSource, which ties the rename to the
 * subtitle that was read earlier. The hook lets a test create a rival file or start an edit at
 * that moment. Most tests call the function directly and read the folder afterwards; the last one
 * goes through the dispatcher.
 */
#include "commands/library_commands.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "commands/dispatcher.hpp"
#include "commands/editing_commands.hpp"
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

class Rename : public ::testing::Test {
protected:
    Rename() { ts.state->recorder = Recorder::create(capture.bodies()); }
    const AppState& state() const { return *ts.state; }
    fs::path at(const std::string& name) const { return ts.state->recordings_dir / name; }
    void put(const std::string& name, const std::string& content = "") {
        // Empty content stands for a small valid WAV, so this helper cannot make an empty file.
        write_text_file(at(name), content.empty() ? testing::wav_bytes(8000, 1, 80) : content);
    }
    // The folder's file names, sorted.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(ts.state->recordings_dir)) out.insert(e.path().filename().string());
        return out;
    }

    testing::ScriptedCapture capture;
    fakes::TestState ts;
};

TEST_F(Rename, NewNamesTable) {
    // Blanks around the new name and its last extension are dropped, and the recording's own
    // extension is added in lower case: "b.final.txt" for a.wav gives "b.final.wav", and "c" for
    // a.MP3 gives "c.mp3". Typing another extension does not change the format.
    struct Case {
        const char* from;
        const char* to;
        const char* result;  // the new file name
    } cases[] = {
        {"a.wav", "  b  ", "b.wav"},
        {"a.wav", "b.mp3", "b.wav"},
        {"a.wav", "b.final.txt", "b.final.wav"},
        {"a.WAV", "歌 名 'x'", "歌 名 'x'.wav"},
        {"a.MP3", "c", "c.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        put(c.from, "content");
        const auto renamed = rename_recording_file(fs::path(c.from).stem().string(), c.to, state());
        ASSERT_TRUE(renamed) << renamed.error();
        EXPECT_EQ(renamed->file_name, c.result);
        EXPECT_EQ(renamed->id, fs::path(c.result).stem().string());
        EXPECT_EQ(renamed->status, "done");
        // Comparing the whole folder also shows that the old name is gone.
        EXPECT_EQ(names(), std::set<std::string>{c.result});
        EXPECT_EQ(read_text_file(at(c.result)), "content");
        // Clears the folder for the next row, which may use the same names and would otherwise be
        // numbered.
        fs::remove(at(c.result));
    }
}

TEST_F(Rename, SameNameTouchesNothing) {
    put("a.mp3");
    const auto before = fs::last_write_time(at("a.mp3"));
    // After trimming and dropping the extension, these three all come to "a", the present name;
    // the typed .wav does not matter for an MP3. Without this case the file would collide with
    // itself and be numbered.
    for (const char* name : {"a", "a.wav", " a.mp3 "}) {
        const auto renamed = rename_recording_file("a", name, state());
        ASSERT_TRUE(renamed) << renamed.error();
        EXPECT_EQ(renamed->file_name, "a.mp3");
    }
    EXPECT_EQ(fs::last_write_time(at("a.mp3")), before);
    EXPECT_EQ(names(), std::set<std::string>{"a.mp3"});
}

TEST_F(Rename, Refusals) {
    put("a.wav");
    put("live.wav");
    // The recorder takes over the existing live.wav, so the recording text has to win although the
    // file can be found.
    ASSERT_TRUE(state().recorder->start("sink", "n", "output", "live", at("live.wav")));
    struct Case {
        std::string id, name;
        const char* mark;  // finishing, editing, recognizing or none
        std::string text;
    } cases[] = {
        {"live", "x", nullptr, "正在录音中，无法重命名当前任务"},
        {"a", "x", "finishing", "正在转换为 MP3，请稍后再重命名"},
        {"a", "x", "editing", "正在编辑音频，请稍后再重命名"},
        {"a", " \u3000 ", nullptr, "文件名不能为空"},
        {"a", "a:b", nullptr, "文件名包含非法字符"},
        {"a", "x?y", nullptr, "文件名包含非法字符"},
        {"a", "c/d", nullptr, "文件名包含非法字符"},
        {"a", "say \"hi\"", nullptr, "文件名包含非法字符"},
        {"a", std::string("b\0", 2), nullptr, "文件名包含非法字符"},
        {"a/b", "x", nullptr, "无效的音频 ID"},
        {"gone", "x", nullptr, "文件不存在"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Holds the mark until the end of the pass, so it does not reach the next row.
        std::optional<fakes::HeldJob> held;
        if (c.mark) held.emplace(state(), std::string(c.mark) == "finishing" ? JobKind::finishing : JobKind::editing, c.id);
        EXPECT_EQ(rename_recording_file(c.id, c.name, state()).error(), c.text);
    }
    // None of the refused calls has moved a file.
    EXPECT_EQ(names(), (std::set<std::string>{"a.wav", "live.wav"}));
    fakes::HeldJob recognizing(state(), JobKind::recognition, "a");  // recognition does not block a rename
    EXPECT_TRUE(rename_recording_file("a", "x", state()));
}

TEST_F(Rename, CollisionsNumberTheName) {
    put("a.wav", "A");
    put("b.wav", "B");
    // Numbers start at 2, and b and b (2) are taken, so the first free name is b (3).
    put("b (2).wav", "B2");
    auto renamed = rename_recording_file("a", "b", state());
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(renamed->file_name, "b (3).wav");
    EXPECT_EQ(read_text_file(at("b.wav")), "B");
    EXPECT_EQ(read_text_file(at("b (3).wav")), "A");

    // Together with c.wav this takes up the plain name and the numbers 2 to 99. The rename then
    // gives up instead of going on to 100, and the recording keeps its old name.
    for (int n = 2; n <= 99; ++n) put("c (" + std::to_string(n) + ").wav", "C");
    put("c.wav", "C");
    put("d.wav", "D");
    EXPECT_EQ(rename_recording_file("d", "c", state()).error(), "同名文件已存在");
    EXPECT_EQ(read_text_file(at("d.wav")), "D");
}

TEST_F(Rename, TargetTakenAtTheMomentOfTheMove) {
    put("a.wav", "A");
    std::vector<fs::path> seen;
    const auto renamed = rename_recording_file("a", "b", state(), [&](const fs::path& target) {
        seen.push_back(target);
        // Fills the first target after it was found free. The move must fail rather than replace
        // that file, and the next number is tried with a new call of the hook.
        if (seen.size() == 1) write_text_file(target, "someone else's file");
    });
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(seen, (std::vector<fs::path>{at("b.wav"), at("b (2).wav")}));
    EXPECT_EQ(read_text_file(at("b.wav")), "someone else's file");
    EXPECT_EQ(read_text_file(at("b (2).wav")), "A");
    EXPECT_EQ(renamed->file_name, "b (2).wav");
}

TEST_F(Rename, AnEditAskedForDuringTheMoveWaitsForItAndFindsTheOldIdGone) {
    fakes::FakeApp app;
    put("a.wav", "A");
    // Declared outside the hook on purpose: the destructor of a future from std::async waits for
    // its task, so inside the hook it would wait for an edit that waits for this rename.
    std::future<Answer<Unit>> edit;
    const auto renamed = rename_recording_file("a", "b", state(), [&](const fs::path&) {
        // Between the rename's test of the editing mark and its move, an edit of the same id.
        edit = std::async(std::launch::async, [&] { return trim_recording_silence(app.handle(), "a", state()); });
        // A timeout is the wanted result: the edit is blocked for as long as the hook holds up the
        // rename.
        EXPECT_EQ(edit.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
            << "the edit got past its mark while the rename was moving the file";
    });
    ASSERT_TRUE(renamed) << renamed.error();
    // Safe to wait for now that the rename has returned and the edit can go on.
    const auto answer = edit.get();
    state().jobs->wait_for_jobs();  // a job started on the old name, were there one
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "文件不存在");
    // The refused edit must also give back the mark it took before looking for the file.
    EXPECT_FALSE(is_editing(state(), "a"));
    EXPECT_EQ(names(), std::set<std::string>{"b.wav"});
    EXPECT_EQ(read_text_file(at("b.wav")), "A");
}

TEST_F(Rename, SubtitleFollowsWithoutReplacing) {
    put("a.wav");
    write_text_file(at("a.srt"), "lyrics of a");
    put("b.wav");
    // The subtitle takes the numbered name as well, "b (2).srt"; under "b.srt" it would belong to
    // the other recording.
    ASSERT_EQ(rename_recording_file("a", "b", state())->file_name, "b (2).wav");
    EXPECT_EQ(names(), (std::set<std::string>{"b.wav", "b (2).wav", "b (2).srt"}));

    put("c.wav");
    // The upper-case extension is still recognised as c's subtitle. For "d" the audio name is free
    // and just the subtitle's is taken.
    write_text_file(at("c.SRT"), "lyrics of c");
    write_text_file(at("d.srt"), "lyrics of d");
    ASSERT_TRUE(rename_recording_file("c", "d", state()));
    // d.srt was there: c's subtitle keeps its name, and the rename still succeeds.
    EXPECT_EQ(read_text_file(at("d.srt")), "lyrics of d");
    EXPECT_EQ(read_text_file(at("c.SRT")), "lyrics of c");
}

// A recognised title names the recording only while its subtitle is still the one the lyrics
// were read from.
TEST_F(Rename, ARecognisedTitleGoesOnlyToTheRecordingItWasReadFrom) {
    // The audio may change without harm, as the lyrics came from the subtitle. Writing the
    // subtitle anew blocks the rename even with the same text, so the file itself is compared and
    // not its content.
    struct Case {
        const char* what;
        std::function<void()> meanwhile;  // between the read and the rename
        bool renamed;
    } cases[] = {
        {"nothing changed", [] {}, true},
        {"the recording was edited", [&] { put("a.wav", "edited"); }, true},
        {"renamed away, another took the name",
         [&] {
             ASSERT_TRUE(rename_recording_file("a", "b", state()));
             // The id "a" now finds a recording again, with o's subtitle beside it; looking up the
             // id alone would give the title to the wrong one.
             ASSERT_TRUE(rename_recording_file("o", "a", state()));
         },
         false},
        {"deleted, another took the name",
         [&] {
             fs::remove(at("a.wav"));
             fs::remove(at("a.srt"));
             ASSERT_TRUE(rename_recording_file("o", "a", state()));
         },
         false},
        {"its subtitle written anew",
         [&] {
             fs::remove(at("a.srt"));
             write_text_file(at("a.srt"), "lyrics of a");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(ts.state->recordings_dir)) fs::remove(e.path());
        put("a.wav", "A");
        write_text_file(at("a.srt"), "lyrics of a");
        put("o.wav", "O");
        write_text_file(at("o.srt"), "lyrics of o");
        // Opened before the case's change, as the job does when it reads the lyrics.
        const LyricsSource read{PinnedFile::open(at("a.srt"))};
        c.meanwhile();
        // Taken after the change, so the comparison below shows what the refused rename did and
        // not what the case did.
        const auto before = names();
        const auto renamed = rename_recording_file("a", "Title", state(), {}, &read);
        if (c.renamed) {
            ASSERT_TRUE(renamed) << renamed.error();
            EXPECT_EQ(renamed->file_name, "Title.wav");
        } else {
            EXPECT_EQ(renamed.error(), "识曲期间录音已被重命名、删除或更换字幕，未重命名");
            EXPECT_EQ(names(), before);
        }
    }
    // Read without a subtitle (none then, none now): the title may go.
    put("n.wav");
    // Nothing is there to open; the rename then requires that there still is no subtitle.
    const LyricsSource none{PinnedFile::open(at("n.srt"))};
    EXPECT_TRUE(rename_recording_file("n", "Other", state(), {}, &none));
}

TEST_F(Rename, ThroughTheDispatcher) {
    fakes::FakeApp app;
    app.manage(ts.state);
    put("a.wav");
    const auto answer = app.call(dispatch_command, app.invocation("rename_recording", {{"id", "a"}, {"newName", "新"}}));
    ASSERT_TRUE(answer.ok) << answer.json_text;
    // The prefix of the raw text fixes the order of the first keys and shows that the new name is
    // sent as plain UTF-8, without escapes.
    EXPECT_EQ(answer.json_text.rfind(R"({"id":"新","fileName":"新.wav",)", 0), 0u);
    const auto missing = app.call(dispatch_command, app.invocation("rename_recording", {{"id", "a"}}));
    EXPECT_FALSE(missing.ok);
}

}  // namespace
}  // namespace rec
