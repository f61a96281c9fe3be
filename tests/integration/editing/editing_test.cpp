// The editing commands and jobs end to end on files made here with Debian's ffmpeg.
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <cstdio>
#include <regex>
#include <set>

#include "commands/dispatcher.hpp"
#include "commands/editing_jobs.hpp"
#include "commands/finishing.hpp"
#include "commands/library_commands.hpp"
#include "commands/recording_commands.hpp"
#include "fakes/fake_app.hpp"
#include "fakes/fake_ffmpeg.hpp"
#include "fakes/scripted_capture.hpp"
#include "fakes/test_state.hpp"
#include "fakes/failing_file_ops.hpp"
#include "fakes/wav_fixture.hpp"
#include "ffmpeg/wav_reader.hpp"
#include "ffmpeg/ffmpeg_ops.hpp"
#include "common/process.hpp"
#include "ffmpeg/locate.hpp"
#include "library/replace.hpp"

namespace rec {
namespace {

namespace fs = std::filesystem;
using fakes::read_text_file;
using fakes::write_text_file;
using rec::testing::FailingOps;
// The real ffmpeg makes the fixtures, decodes results and is what the wrapper scripts exec, so a
// failure forced by a wrapper is the one difference from a normal run.
const fs::path kFfmpeg = "/usr/bin/ffmpeg";
// A shell case pattern for the arguments of a cut: a WAV's exact cut, an MP3's frames, a copy.
const std::string kCutRun = "*atrim=*|*subfile,*|*' -c copy '*";

// 8 s of a 440 Hz tone, stereo 44.1 kHz, silent where cond holds.
void make_tone(const fs::path& out, const std::string& silent_when, const std::vector<std::string>& codec = {"-c:a", "pcm_s16le"}) {
    // The condition is an ffmpeg expression in which any nonzero value counts as true, so a sum of
    // between() terms means "in one of these spans". The same wave given twice with a bar between
    // them makes two equal channels, and the single quotes keep the commas of the expression from
    // being read as filter separators.
    const std::string wave = "if(" + silent_when + ",0,0.5*sin(2*PI*440*t))";
    std::vector<std::string> args = {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                     "aevalsrc='" + wave + "|" + wave + "':s=44100:d=8"};
    // ffmpeg applies options to the next file named, so the codec has to stand after the input and
    // before the output path.
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(out.string());
    const auto run = run_process(kFfmpeg, args);
    // A failed assertion returns from this function alone and not from its caller, so the Fixtures
    // constructor goes on to the next file while the running test is marked as failed.
    ASSERT_TRUE(run);
    ASSERT_EQ(run->exit_code, 0) << run->err;
}

// Fixtures made once: tone 0–2, silence 2–5, tone 5–8; tone–silence–tone–silence–tone with
// silences 2–3 and 5–6; silence 0–1.5, tone, silence 6–8. Also m3 as MP3.
class Fixtures {
public:
    // The first caller pays for the four ffmpeg runs and later tests of the same process reuse the
    // files. The jobs rewrite recordings in place, so a test must work on a copy and never hand
    // one of these paths to an edit.
    static const Fixtures& get() {
        static Fixtures f;  // its folder goes when the tests end
        return f;
    }
    fs::path fx, m3, tr, m3_mp3;

private:
    Fixtures() {
        // The paths are assigned in the body because dir is declared after them: in the
        // initializer list they would read dir before it was constructed.
        fx = dir / "fx.wav";
        m3 = dir / "m3.wav";
        tr = dir / "tr.wav";
        m3_mp3 = dir / "m3.mp3";
        make_tone(fx, "between(t,2,5)");
        make_tone(m3, "between(t,2,3)+between(t,5,6)");
        make_tone(tr, "lt(t,1.5)+gte(t,6)");
        make_tone(m3_mp3, "between(t,2,3)+between(t,5,6)", {"-c:a", "libmp3lame", "-b:a", "192k"});
    }
    fakes::TempDir dir;
};

// A WAV is measured by probe_duration and other files by ffmpeg, chosen by the extension in lower
// case. A file that can't be measured gives -1 besides the recorded failure, so a following
// EXPECT_NEAR fails too instead of reading a missing value.
double duration_of(const fs::path& p) {
    const auto d = ascii_lower(p.extension().string()) == ".wav" ? probe_duration(p) : ffmpeg_duration(kFfmpeg, p);
    EXPECT_TRUE(d) << p;
    return d ? *d : -1;
}

// Shared ground of the tests: a state with its own recordings folder, a recorder on scripted
// capture, and an app whose emitter keeps the events. A command goes through the dispatcher and
// answers at once, while its job works in the background and reports by event; run() joins the
// two. Tests that need a special ffmpeg or failing file operations build an EditJob themselves and
// run it on their own thread.
class Editing : public ::testing::Test {
protected:
    Editing() {
        ts.state->recorder = Recorder::create(capture.bodies());
        app.manage(ts.state);
    }
    // The exit handling waits for running edits, so it has to come before the members are
    // destroyed: a job still at work after a timed-out run() would otherwise lose its folder and
    // emitter. It runs a second time after the test that calls it itself, so it must bear being
    // repeated.
    ~Editing() override { on_app_exit(state()); }
    const AppState& state() const { return *ts.state; }
    fs::path dir() const { return ts.state->recordings_dir; }

    // A recording in the folder from a fixture.
    fs::path add(const fs::path& fixture, const std::string& name) {
        // The name without its extension is the recording's id in the commands. A file already
        // there under that name is overwritten.
        const fs::path p = dir() / name;
        fs::copy_file(fixture, p, fs::copy_options::overwrite_existing);
        return p;
    }

    // Gives just the direct answer of the command. For the editing commands that answer says the
    // job was accepted; how it ended is known from the events alone.
    fakes::CallAnswer call(const std::string& name, json args) {
        return app.call(dispatch_command, app.invocation(name, std::move(args)));
    }
    // The command, its null answer, then the job's one final event (and the mark free by then).
    fakes::Event run(const std::string& name, json args, const std::set<std::string>& finals) {
        // The id is taken first because args is moved into the call below. The number of events so
        // far is kept as well, since a test may run several jobs with the same final event names
        // and an older one must not be taken for this job's.
        const std::string id = args["id"];
        const auto before = app.emitter->events().size();
        const auto answer = call(name, std::move(args));
        EXPECT_TRUE(answer.ok) << answer.json_text;
        EXPECT_EQ(answer.json_text, "null");
        // Polls 3000 times with 10 ms between, about 30 s in all. Each round looks again at what
        // came after the start, passes over progress events and stops at the first name in finals,
        // so callers list the error name too: a failed job then ends the wait at once.
        for (int i = 0; i < 3000; ++i) {
            const auto events = app.emitter->events();
            for (std::size_t k = before; k < events.size(); ++k) {
                if (finals.count(events[k].name)) {
                    // Checked the moment the event is seen, without a grace period: a page may
                    // start the next edit as soon as it gets the event, so the job must clear its
                    // editing mark before it emits.
                    EXPECT_FALSE(is_editing(state(), id));
                    return events[k];
                }
            }
            usleep(10000);
        }
        ADD_FAILURE() << "no final event of " << name;
        return {};
    }

    // The folder's names, sorted.
    std::set<std::string> listing() const {
        // Takes in whatever lies in the folder, temporary files included, so comparing the whole
        // set also proves that a job left nothing behind.
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir())) names.insert(e.path().filename().string());
        return names;
    }

    // The expected edit-done text for id as its record reads now.
    std::string edit_done(const std::string& id, const char* message) {
        // Loads the item from the state at the time of the call, so it must be called after the
        // job has finished and before another edit of the same recording. The result is compared
        // as text, which also fixes the key order and the way numbers are written.
        json p;
        p["id"] = id;
        p["item"] = load_recording_item(id, state()).value().to_value();
        p["message"] = message;
        return p.dump();
    }

    // Members are destroyed from the last to the first: the app goes before the state, and the
    // state with its recorder before the capture that the recorder was created from. Keep this
    // order.
    testing::ScriptedCapture capture;
    fakes::TestState ts;
    fakes::FakeApp app;
};

// Each row is index, start, end and duration, so {1, 3, 5, 2} is segment 1 from 3 s to 5 s, 2 s
// long. The index is turned into an integer so that it is written as 1 and not as 1.0.
json segs(std::initializer_list<std::array<double, 4>> list) {
    json out = json::array();
    for (const auto& s : list) out.push_back({{"index", static_cast<std::uint64_t>(s[0])}, {"startSecs", s[1]}, {"endSecs", s[2]}, {"durationSecs", s[3]}});
    return out;
}

TEST_F(Editing, AnalysisGivesTheSegmentRecords) {
    // The payloads are compared as whole texts, including 8.0 rather than 8 for whole seconds. In
    // the first file the sound at 5–8 s lasts 3 s against 2 s for the one at 0–2 s, so index 1 is
    // suggested.
    const auto& f = Fixtures::get();
    const fs::path fx = add(f.fx, "fx.wav");
    const fs::path m3 = add(f.m3, "m3.wav");
    auto e = run("analyze_recording_segments", {{"id", "fx"}}, {"segment-analyze-done", "segment-analyze-error"});
    EXPECT_EQ(e.name, "segment-analyze-done");
    EXPECT_EQ(e.payload, R"({"recordingId":"fx","filePath":")" + fx.string() +
                             R"(","totalSecs":8.0,"segments":[{"index":0,"startSecs":0.0,"endSecs":2.0,"durationSecs":2.0},)"
                             R"({"index":1,"startSecs":5.0,"endSecs":8.0,"durationSecs":3.0}],"suggestedIndex":1})");
    // Three equal segments: the later one is suggested.
    e = run("analyze_recording_segments", {{"id", "m3"}}, {"segment-analyze-done", "segment-analyze-error"});
    EXPECT_EQ(e.payload, R"({"recordingId":"m3","filePath":")" + m3.string() +
                             R"(","totalSecs":8.0,"segments":[{"index":0,"startSecs":0.0,"endSecs":2.0,"durationSecs":2.0},)"
                             R"({"index":1,"startSecs":3.0,"endSecs":5.0,"durationSecs":2.0},)"
                             R"({"index":2,"startSecs":6.0,"endSecs":8.0,"durationSecs":2.0}],"suggestedIndex":2})");
    // Analysis only reads: the two recordings are still the whole content of the folder.
    EXPECT_EQ(listing(), (std::set<std::string>{"fx.wav", "m3.wav"}));
}

TEST_F(Editing, TrimAndKeepRewriteInPlace) {
    const auto& f = Fixtures::get();
    add(f.tr, "tr.wav");
    auto e = run("trim_recording_silence", {{"id", "tr"}}, {"edit-done", "edit-error"});
    ASSERT_EQ(e.name, "edit-done") << e.payload;
    EXPECT_EQ(e.payload, edit_done("tr", "已去除多余首尾空白（原格式无损裁切）"));
    // The tone lasts from 1.5 s to 6 s and half a second of silence stays on either side, which
    // gives 1.0 to 6.5, or 5.5 s.
    EXPECT_NEAR(duration_of(dir() / "tr.wav"), 5.5, 0.03);  // cut 1.0–6.5

    // Nothing left to trim: the file stays as it is and the job still succeeds.
    const std::string trimmed = read_text_file(dir() / "tr.wav");
    add(f.m3, "m3.wav");
    const std::string untouched = read_text_file(dir() / "m3.wav");
    e = run("trim_recording_silence", {{"id", "m3"}}, {"edit-done", "edit-error"});
    EXPECT_EQ(e.payload, edit_done("m3", "已去除多余首尾空白（原格式无损裁切）"));
    // Bytes are compared and not the duration, since a file written anew with the same sound would
    // have the right length as well.
    EXPECT_EQ(read_text_file(dir() / "m3.wav"), untouched);

    // Works on the file the trim has just left alone, so its times are still those of the fixture:
    // 3 to 5 s is the middle tone.
    e = run("apply_recording_segment", {{"id", "m3"}, {"startSecs", 3.0}, {"endSecs", 5.0}}, {"edit-done", "edit-error"});
    ASSERT_EQ(e.name, "edit-done") << e.payload;
    EXPECT_EQ(e.payload, edit_done("m3", "已保留所选片段（原格式无损裁切）"));
    EXPECT_NEAR(duration_of(dir() / "m3.wav"), 2.0, 0.03);

    add(f.m3_mp3, "song.mp3");
    // The start lies before the file and counts as 0, so about 2 s are kept and not 7. Whole
    // numbers in the JSON must be taken as seconds just like 3.0.
    e = run("apply_recording_segment", {{"id", "song"}, {"startSecs", -5}, {"endSecs", 2}}, {"edit-done", "edit-error"});
    ASSERT_EQ(e.name, "edit-done") << e.payload;
    // An MP3 cut moves by whole frames into the silence around the range (up to about 0.1 s).
    EXPECT_NEAR(duration_of(dir() / "song.mp3"), 2.05, 0.07);
    EXPECT_EQ(listing(), (std::set<std::string>{"m3.wav", "song.mp3", "tr.wav"}));
    // The edits of the other recordings in between must not have touched this one.
    EXPECT_EQ(read_text_file(dir() / "tr.wav"), trimmed);
}

TEST_F(Editing, RemoveAtHeadTailAndMiddle) {
    const auto& f = Fixtures::get();
    // The segments come from the caller, as the page has them from an earlier analysis. The job
    // works out the new list from these and the removed range.
    const json m3_segments = segs({{0, 0, 2, 2}, {1, 3, 5, 2}, {2, 6, 8, 2}});
    // s0 to e0 is the range to remove and segments the list expected afterwards. In the middle
    // case 3–5 s goes: segment 1 disappears, and the sound at 6–8 s moves 2 s forward to 4–6 s and
    // becomes index 1. In the head case both remaining sounds move 3 s forward, from 3–5 to 0–2
    // and from 6–8 to 3–5.
    struct Case {
        const char* name;
        double s0, e0;
        const char* segments;
    } cases[] = {
        {"head", 0, 3, R"([{"index":0,"startSecs":0.0,"endSecs":2.0,"durationSecs":2.0},{"index":1,"startSecs":3.0,"endSecs":5.0,"durationSecs":2.0}])"},
        {"tail", 5, 8, R"([{"index":0,"startSecs":0.0,"endSecs":2.0,"durationSecs":2.0},{"index":1,"startSecs":3.0,"endSecs":5.0,"durationSecs":2.0}])"},
        {"middle", 3, 5, R"([{"index":0,"startSecs":0.0,"endSecs":2.0,"durationSecs":2.0},{"index":1,"startSecs":4.0,"endSecs":6.0,"durationSecs":2.0}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = add(f.m3, std::string(c.name) + ".wav");
        const auto e = run("remove_recording_segment",
                           {{"id", c.name}, {"startSecs", c.s0}, {"endSecs", c.e0}, {"segments", m3_segments}, {"totalSecs", 8.0}},
                           {"segment-remove-done", "edit-error"});
        ASSERT_EQ(e.name, "segment-remove-done") << e.payload;
        // The total is 8 s less the range: 5.0 where 3 s go and 6.0 where 2 s go. Of the two equal
        // segments left the later is suggested, hence index 1 in the three cases.
        EXPECT_EQ(e.payload, R"({"recordingId":")" + std::string(c.name) + R"(","filePath":")" + p.string() +
                                 R"(","totalSecs":)" + (c.e0 - c.s0 == 3 ? "5.0" : "6.0") + R"(,"segments":)" +
                                 c.segments + R"(,"suggestedIndex":1})");
        // The event reports a computed total; this measures the file itself, so the two can't
        // drift apart unnoticed.
        EXPECT_NEAR(duration_of(p), 8 - (c.e0 - c.s0), 0.03);
    }
    EXPECT_EQ(listing(), (std::set<std::string>{"head.wav", "middle.wav", "tail.wav"}));
}

TEST_F(Editing, MiddleRemovalInFolderAndNameWithQuotes) {
    const auto& f = Fixtures::get();
    // A removal from the middle joins two parts through an ffmpeg list file, in which paths stand
    // in single quotes. An apostrophe in the folder or the name would end the quoted path early
    // unless it is escaped. The folder is set in the state before add(), which copies to wherever
    // the state points.
    const fs::path quoted = ts.data_dir / "it's recordings";
    fs::create_directories(quoted);
    ts.state->recordings_dir = quoted;
    const fs::path p = add(f.m3_mp3, "a'b.mp3");
    const auto e = run("remove_recording_segment",
                       {{"id", "a'b"}, {"startSecs", 3.0}, {"endSecs", 5.0}, {"segments", segs({{0, 0, 2, 2}, {1, 3, 5, 2}, {2, 6, 8, 2}})},
                        {"totalSecs", 8.0}},
                       {"segment-remove-done", "edit-error"});
    ASSERT_EQ(e.name, "segment-remove-done") << e.payload;
    // An exact cut would leave 6.0 s. The allowed span of 5.79 to 6.01 s leaves room for a removal
    // that took a little more, but hardly for one that took less.
    EXPECT_NEAR(duration_of(p), 5.9, 0.11);  // the removal widened by whole frames into the silence
    EXPECT_EQ(listing(), (std::set<std::string>{"a'b.mp3"}));
}

TEST_F(Editing, SplitMakesOneRecordingPerRange) {
    const auto& f = Fixtures::get();
    add(f.m3, "m3.wav");
    // A split replaces the recording by its parts but must leave the subtitle beside it; the
    // listing below checks both.
    write_text_file(dir() / "m3.srt", "1\n00:00:00,000 --> 00:00:01,000\nla\n");
    // The ranges are given in both accepted forms on purpose, as a pair of numbers and as an
    // object with startSecs and endSecs, with whole and decimal numbers mixed.
    const auto e = run("split_recording_segments",
                       {{"id", "m3"}, {"segments", json::array({{0.0, 2.0}, {{"startSecs", 3}, {"endSecs", 5}}, {6.0, 8.0}})}},
                       {"split-done", "split-error"});
    ASSERT_EQ(e.name, "split-done") << e.payload;
    // run() has returned on the final event, so the three progress events must already be there,
    // counted from 1.
    const auto progress = app.emitter->events_named("split-progress");
    ASSERT_EQ(progress.size(), 3u);
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(progress[n - 1].payload, R"({"current":)" + std::to_string(n) + R"(,"id":"m3","total":3})");

    const json parts = e.parsed();
    ASSERT_EQ(parts.size(), 3u);
    const std::set<std::string> names = listing();
    EXPECT_EQ(names.size(), 4u);  // three parts and the subtitle
    EXPECT_TRUE(names.count("m3.srt"));
    EXPECT_FALSE(names.count("m3.wav"));
    // The part names end in six hex digits that can't be foreseen, so the names are taken from the
    // event and checked against a pattern. The expected text is then built from the records as the
    // library loads them, in the order of the ranges.
    ojson expected = ojson::array();
    for (int n = 1; n <= 3; ++n) {
        const std::string name = parts[n - 1]["fileName"];
        EXPECT_TRUE(std::regex_match(name, std::regex("m3-p" + std::to_string(n) + "-[0-9a-f]{6}\\.wav"))) << name;
        EXPECT_NEAR(duration_of(dir() / name), 2.0, 0.03);
        expected.push_back(load_recording_item(fs::path(name).stem().string(), state()).value().serialize());
    }
    EXPECT_EQ(e.payload, expected.dump());
}

// ---- failures ----

enum class Job { analyze, trim, keep, remove, split };

// The cases fill the fields by position, so a case that sets a late field has to spell out those
// before it; {} then stands for an empty list of ranges. What a case leaves out takes the default
// given here.
struct FailureCase {
    const char* name;
    Job job;
    std::string file;          // in the recordings folder; made by the case's setup
    std::string error;         // the failure event's error
    // False where the failure comes after the file was already replaced. Removing 0–5.5 s with
    // segments at 0–2 and 3–5 leaves 2.5 s of audio but no segment, and the job finds that out too
    // late for the old bytes to be expected.
    bool unchanged = true;     // the recording keeps its bytes
    std::function<void(const fs::path& dir)> setup = {};
    double start = 0, end = 0;  // keep, remove
    // Two well-formed ranges, for the split cases that are to fail because of the file itself.
    std::vector<SplitSegmentInput> ranges = {{0, 1}, {3, 4}};
    std::string ffmpeg = "real";  // real, none, broken, fail-cut, fail-join, tiny-cut, empty-cut
    // The operations FailingOps is to refuse, written as operation and file name, such as
    // rename:m3.wav. A case lists several where the job has more than one way to reach its aim.
    std::set<std::string> failing = {};
    std::vector<AudioSegment> segments = {{0, 0, 2, 2}, {1, 3, 5, 2}, {2, 6, 8, 2}};  // remove
};

TEST_F(Editing, EveryFailureTextOnce) {
    const auto& f = Fixtures::get();
    fakes::TempDir tools;
    // exec puts the real ffmpeg in the shell's place, so its exit code and messages reach the job
    // unchanged, and the quoted "$@" keeps arguments with spaces whole.
    const std::string pass = "exec /usr/bin/ffmpeg \"$@\"";
    // The loop ends with the last argument in $out, which is the output path of these commands.
    // The scripts write their own result there.
    const std::string out = "for a; do out=$a; done; ";
    // A shell case takes the first pattern that matches, so the concat branch must come first: a
    // join that also fits the cut pattern still reaches the real ffmpeg. The spaces around the
    // message check that the job trims it, as the expected text ends in "cut broke".
    testing::FakeFfmpeg fail_cut(tools.path(), "case \"$*\" in *concat*) ;; " + kCutRun + ") echo ' cut broke ' >&2; exit 1;; esac; " + pass, "fail-cut");
    testing::FakeFfmpeg fail_join(tools.path(), "case \"$*\" in *concat*) echo 'join broke' >&2; exit 1;; esac; " + pass, "fail-join");
    // Exits with 0 after writing 60 bytes, so the job can't rely on the exit code and has to look
    // at the result.
    testing::FakeFfmpeg tiny_cut(tools.path(), "case \"$*\" in " + kCutRun + ") " + out + "head -c 60 /dev/zero > \"$out\"; exit 0;; esac; " + pass, "tiny-cut");
    // A WAV with no frames, followed by 40 zero bytes. With the usual 44-byte header that makes 84
    // bytes, more than the 60 of the case before, so a test of the size alone would accept it
    // although it holds no sound.
    const std::string header_only = testing::wav_bytes(44100, 2, 0) + std::string(40, '\0');
    write_text_file(tools / "header.wav", header_only);
    testing::FakeFfmpeg empty_cut(tools.path(), "case \"$*\" in " + kCutRun + ") " + out + "cp '" + (tools / "header.wav").string() + "' \"$out\"; exit 0;; esac; " + pass, "empty-cut");
    write_text_file(tools / "broken", "not a program");
    // For "none" the real lookup runs, so its own error text is what the job passes on. The other
    // choices return a path without checking it, so "broken" fails when it is started and not when
    // it is located. The path is captured by value because the locator outlives this call.
    const auto locator = [&](const std::string& which) -> FfmpegLocator {
        if (which == "none") return [] { return locate_ffmpeg({}, ""); };
        const fs::path p = which == "real" ? kFfmpeg : which == "broken" ? tools / "broken" : tools / which;
        return [p]() -> Result<fs::path> { return p; };
    };
    // The three helpers return functions and touch no file yet: the table is built before the
    // cases have their folders, and the loop calls the setup with the folder of its case.
    const auto copy = [&](const fs::path& from, const char* name) {
        return [from, name](const fs::path& d) { fs::copy_file(from, d / name); };
    };
    const auto garbage = [](const char* name) { return [name](const fs::path& d) { write_text_file(d / name, std::string(300, 'x')); }; };
    // The length is given in frames at 44.1 kHz: 2205 are 0.05 s, 13230 are 0.3 s, 17640 are 0.4 s
    // and 441000 are 10 s. The last is long enough for a trim, so that case fails for want of
    // sound and not for its length.
    const auto silent = [](const char* name, std::uint32_t frames) {
        return [name, frames](const fs::path& d) { testing::write_wav(d / name, 44100, 2, frames); };
    };
    const std::string not_found = "未找到 ffmpeg：请放到软件同级目录，或同级 ffmpeg/bin 下（ffmpeg.exe）";
    const std::string no_start = "启动 ffmpeg 失败: " + (tools / "broken").string();

    // The numbers put each range on the failing side of one rule: 12 to 11 ends before it starts,
    // 3 to 3.04 removes just 0.04 s, and 0 to 7.7 leaves 0.3 s of the 8. The expected texts are
    // what the user reads, so a changed message has to be changed here as well.
    std::vector<FailureCase> cases = {
        {"analysis: no file", Job::analyze, "gone.wav", "音频文件不存在"},
        {"analysis: no ffmpeg", Job::analyze, "m3.wav", not_found, true, copy(f.m3, "m3.wav"), 0, 0, {}, "none"},
        {"analysis: no duration", Job::analyze, "g.mp3", "无法读取音频时长", true, garbage("g.mp3")},
        {"analysis: 0.05 s", Job::analyze, "s.wav", "音频过短，无法分割", true, silent("s.wav", 2205)},
        {"analysis: ffmpeg will not start", Job::analyze, "m3.wav", no_start, true, copy(f.m3, "m3.wav"), 0, 0, {}, "broken"},
        {"analysis: nothing long enough", Job::analyze, "s.wav", "未检测到有效声音段（可能整段过静或过短）", true, silent("s.wav", 13230)},
        {"trim: no file", Job::trim, "gone.wav", "音频文件不存在"},
        {"trim: no ffmpeg", Job::trim, "tr.wav", not_found, true, copy(f.tr, "tr.wav"), 0, 0, {}, "none"},
        {"trim: no duration", Job::trim, "g.mp3", "无法读取音频时长", true, garbage("g.mp3")},
        {"trim: 0.4 s", Job::trim, "s.wav", "音频过短，无法去首尾", true, silent("s.wav", 17640)},
        {"trim: ffmpeg will not start", Job::trim, "tr.wav", no_start, true, copy(f.tr, "tr.wav"), 0, 0, {}, "broken"},
        {"trim: silent throughout", Job::trim, "s.wav", "有效声音过短，无法去首尾", true, silent("s.wav", 441000)},
        {"trim: the cut fails", Job::trim, "tr.wav", "截取失败: cut broke", true, copy(f.tr, "tr.wav"), 0, 0, {}, "fail-cut"},
        {"trim: the record is gone after the edit", Job::trim, "tr.wav", "文件不存在", false, copy(f.tr, "tr.wav"), 0, 0, {},
         "real", {"misplace"}},
        {"keep: too short", Job::keep, "m3.wav", "选中片段过短", true, copy(f.m3, "m3.wav"), 12, 11},
        {"keep: MP3 result under 64 bytes", Job::keep, "m.mp3", "处理结果异常（文件过短），已取消覆盖", true,
         copy(f.m3_mp3, "m.mp3"), 0, 2, {}, "tiny-cut"},
        {"keep: a result without audio", Job::keep, "m3.wav", "处理结果异常（文件过短），已取消覆盖", true,
         copy(f.m3, "m3.wav"), 0, 2, {}, "empty-cut"},
        {"keep: the backup cannot be made", Job::keep, "m3.wav", "备份原文件失败", true, copy(f.m3, "m3.wav"), 0, 2, {},
         "real", {"rename:m3.wav", "copy:m3.wav"}},
        {"keep: the recording is held open", Job::keep, "m3.wav", "无法替换原文件（可能正被播放占用，请先停止试听）", true,
         copy(f.m3, "m3.wav"), 0, 2, {}, "real", {"rename:m3.wav", "remove:m3.wav"}},
        {"keep: the result cannot be moved", Job::keep, "m3.wav", "覆盖原文件失败: No space left on device", true,
         copy(f.m3, "m3.wav"), 0, 2, {}, "real", {"rename:m3.seg.tmp.wav", "copy:m3.seg.tmp.wav"}},
        {"remove: too short a range", Job::remove, "m3.wav", "无效的删除区间", true, copy(f.m3, "m3.wav"), 3, 3.04},
        {"remove: too little left", Job::remove, "m3.wav", "删除后剩余过短，请直接删除整条录音", true, copy(f.m3, "m3.wav"), 0, 7.7},
        {"remove: a cut fails", Job::remove, "m3.wav", "截取失败: cut broke", true, copy(f.m3, "m3.wav"), 0, 3, {}, "fail-cut"},
        {"remove: the join fails", Job::remove, "m3.wav", "拼接失败: join broke", true, copy(f.m3, "m3.wav"), 3, 5, {}, "fail-join"},
        {"remove: nothing left", Job::remove, "m3.wav", "删除后没有剩余段落", false, copy(f.m3, "m3.wav"), 0, 5.5, {},
         "real", {}, {{0, 0, 2, 2}, {1, 3, 5, 2}}},
        {"split: no file", Job::split, "gone.wav", "拆分第 1 段失败: 音频文件不存在"},
        {"split: no duration", Job::split, "g.mp3", "拆分第 1 段失败: 无法读取音频时长", true, garbage("g.mp3")},
        {"split: no ffmpeg", Job::split, "m3.wav", "拆分第 1 段失败: " + not_found, true, copy(f.m3, "m3.wav"), 0, 0, {{0, 2}, {3, 5}}, "none"},
        {"split: second range beyond the end", Job::split, "m3.wav", "拆分第 2 段失败: 片段超出录音范围", true,
         copy(f.m3, "m3.wav"), 0, 0, {{0, 2}, {10, 12}}},
        {"split: a part without audio", Job::split, "m3.wav", "拆分第 1 段失败: 截取结果异常（文件过短）", true,
         copy(f.m3, "m3.wav"), 0, 0, {{0, 2}, {3, 5}}, "empty-cut"},
        {"split: the cut fails", Job::split, "m3.wav", "拆分第 1 段失败: 截取失败: cut broke", true,
         copy(f.m3, "m3.wav"), 0, 0, {{0, 2}, {3, 5}}, "fail-cut"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own for every case: names such as m3.wav repeat, and the check for
        // leftovers needs a folder that held one file at most.
        fakes::TempDir folder;
        if (c.setup) c.setup(folder.path());
        const fs::path path = folder / c.file;
        // Empty where the case has no file, which also turns off the comparison of the bytes
        // further down.
        const std::string before = fs::exists(path) ? read_text_file(path) : "";
        const std::string id = fs::path(c.file).stem().string();
        app.emitter->clear();
        FailingOps ops;
        ops.failing = c.failing;
        // The job is built by hand and not through a command, as this is the way to give it a
        // locator and file operations. run(job) returns the work and the second pair of
        // parentheses does it here at once, so ops outlives its use and the events are complete
        // afterwards.
        EditJob job{app.handle(), state().clone(), id, path, locator(c.ffmpeg), &ops};
        // Trim, keep and remove share this error event. Analysis and split have their own, set
        // after their job has run.
        const char* event = "edit-error";
        switch (c.job) {
            case Job::analyze: analyze_recording_segments_work().run(job)(), event = "segment-analyze-error"; break;
            case Job::trim: trim_recording_silence_work().run(job)(); break;
            case Job::keep: apply_recording_segment_work(c.start, c.end).run(job)(); break;
            case Job::remove: remove_recording_segment_work(c.start, c.end, c.segments, 8).run(job)(); break;
            case Job::split: split_recording_segments_work(c.ranges).run(job)(), event = "split-error"; break;
        }
        const auto events = app.emitter->events();
        ASSERT_FALSE(events.empty());
        json expected;
        expected["error"] = c.error;
        expected["id"] = id;
        // The last event is the one compared, since a split that fails at its second range may
        // have reported progress before.
        EXPECT_EQ(events.back().name, event);
        EXPECT_EQ(events.back().payload, expected.dump());
        if (c.unchanged && !before.empty()) {
            EXPECT_EQ(read_text_file(path), before);
        }
        // Nothing else is left in the folder: no temporary file, backup, list or part.
        std::set<std::string> left;
        for (const auto& e : fs::directory_iterator(folder.path())) left.insert(e.path().filename().string());
        // erase does nothing for a name that isn't there, so the same lines serve the cases
        // without a file. The name with .elsewhere is allowed for the case in which the recording
        // is moved out of the way.
        left.erase(c.file);
        left.erase(c.file + ".elsewhere");
        EXPECT_EQ(left, std::set<std::string>{});
    }
}

// Bad ranges end a split before its first part: no progress, no ffmpeg run, nothing written.
TEST_F(Editing, SplitRefusesBadRangesBeforeAnyWork) {
    const auto& f = Fixtures::get();
    fakes::TempDir tools;
    testing::FakeFfmpeg logged(tools.path(), "exec /usr/bin/ffmpeg \"$@\"");
    const fs::path p = add(f.m3, "m3.wav");
    const std::string before = read_text_file(p);
    // The overlapping range starts at 1.5 s while the one before ends at 2 s; in the next case the
    // second range starts before the first does; 6 to 9 s passes the end of the 8 s file; 0.3 s is
    // too short. The third case has two good ranges first, which shows that the whole list is
    // checked before any part is cut.
    struct Case {
        const char* name;
        std::vector<SplitSegmentInput> ranges;
        std::string error;
    } cases[] = {
        {"overlapping", {{0, 2}, {1.5, 5}}, "拆分第 2 段失败: 片段与上一段重叠"},
        {"out of order", {{3, 5}, {0, 2}}, "拆分第 2 段失败: 片段须按时间先后排列"},
        {"out of the file", {{0, 2}, {3, 5}, {6, 9}}, "拆分第 3 段失败: 片段超出录音范围"},
        {"too short", {{0, 0.3}, {3, 5}}, "拆分第 1 段失败: 选中片段过短"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.emitter->clear();
        split_recording_segments_work(c.ranges).run(
            {app.handle(), state().clone(), "m3", p, [&]() -> Result<fs::path> { return logged.path(); }})();
        const auto events = app.emitter->events();
        // Exactly one event: a progress event would mean that work on a part had begun.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, "split-error");
        EXPECT_EQ(events[0].parsed()["error"], c.error);
        // The wrapper records its runs, so an empty list proves that ffmpeg was not started even
        // to look at the file.
        EXPECT_TRUE(logged.calls().empty());
        EXPECT_EQ(read_text_file(p), before);
        EXPECT_EQ(listing(), (std::set<std::string>{"m3.wav"}));
    }
}

TEST_F(Editing, ConcatListRefusesALineBreakInTheFolder) {
    const auto& f = Fixtures::get();
    // An ffmpeg list file is read line by line, so a path with a line break can't simply be
    // written into it.
    const fs::path folder = ts.data_dir / "two\nlines";
    fs::create_directories(folder);
    const fs::path p = folder / "m3.wav";
    fs::copy_file(f.m3, p);
    const std::string before = read_text_file(p);
    EditJob job{app.handle(), state().clone(), "m3", p};
    // Removing from the middle leaves audio on both sides, which is what calls for the list; a
    // removal at the head or the tail has one remaining piece.
    remove_recording_segment_work(3, 5, {{0, 0, 2, 2}, {1, 3, 5, 2}}, 8).run(job)();
    EXPECT_EQ(app.emitter->events().back().payload, R"({"error":"写入拼接列表失败","id":"m3"})");
    EXPECT_EQ(read_text_file(p), before);
    // One entry, the recording: whatever had been written before the list was refused is gone
    // again.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(Editing, InvalidFilePathWithoutFolder) {
    const auto& f = Fixtures::get();
    fs::copy_file(f.tr, dir() / "tr.wav");
    // The working folder becomes the recordings folder, so the bare name "tr.wav" does lead to a
    // file and the refusal must come from the missing folder part. The working folder belongs to
    // the whole process and is put back below for the tests that follow.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir());
    for (const bool trim : {true, false}) {
        EditJob job{app.handle(), state().clone(), "tr", "tr.wav"};
        if (trim)
            trim_recording_silence_work().run(job)();
        else
            apply_recording_segment_work(0, 2).run(job)();
        EXPECT_EQ(app.emitter->events().back().payload, R"({"error":"无效的文件路径","id":"tr"})");
    }
    fs::current_path(cwd);
}

// GTK sets the user's locale at start; a German one writes "1,500" with printf.
TEST_F(Editing, CutsUnderAGermanNumericLocale) {
    const auto& f = Fixtures::get();
    fakes::TempDir locales;
    // The locale is built into a temporary folder, so the test doesn't depend on German being
    // installed. LOCPATH makes glibc look there, and it must be set before setlocale.
    const auto made = run_process("/usr/bin/localedef", {"-i", "de_DE", "-f", "ISO-8859-1", (locales / "de_DE").string()});
    ASSERT_TRUE(made);
    ASSERT_EQ(made->exit_code, 0) << made->err;
    ::setenv("LOCPATH", locales.path().c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE"), nullptr);
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.3f", 1.5);
    // Proves that printf really writes a comma now. Without this the cuts below would pass just as
    // well under the C locale and show nothing.
    EXPECT_STREQ(printed, "1,500");

    add(f.m3, "m3.wav");
    add(f.m3, "mid.wav");
    add(f.tr, "tr.wav");
    // The times have a half second in them on purpose: if 5.5 reached ffmpeg as "5,500", the cut
    // would fail or have another length. Here 3.0 to 5.5 must give 2.5 s, and below 2.5 to 5.5
    // taken from 8 s must leave 5.0.
    auto e = run("apply_recording_segment", {{"id", "m3"}, {"startSecs", 3.0}, {"endSecs", 5.5}}, {"edit-done", "edit-error"});
    EXPECT_EQ(e.name, "edit-done") << e.payload;
    EXPECT_NEAR(duration_of(dir() / "m3.wav"), 2.5, 0.03);
    e = run("remove_recording_segment",
            {{"id", "mid"}, {"startSecs", 2.5}, {"endSecs", 5.5}, {"segments", segs({{0, 0, 2, 2}, {1, 3, 5, 2}, {2, 6, 8, 2}})}, {"totalSecs", 8.0}},
            {"segment-remove-done", "edit-error"});
    EXPECT_EQ(e.name, "segment-remove-done") << e.payload;
    EXPECT_NEAR(duration_of(dir() / "mid.wav"), 5.0, 0.03);
    e = run("trim_recording_silence", {{"id", "tr"}}, {"edit-done", "edit-error"});
    EXPECT_EQ(e.name, "edit-done") << e.payload;
    EXPECT_NEAR(duration_of(dir() / "tr.wav"), 5.5, 0.03);

    // The locale holds for the whole process, so it is put back for the later tests before its
    // folder goes.
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
}

// ---- a nearly full disk ----

// A small real file system of the test's own: a tmpfs mounted (as root) for one test.
class SmallDisk {
public:
    SmallDisk() {
        const auto run = run_process("/bin/mount", {"-t", "tmpfs", "-o", "size=24m", "tmpfs", mount.path().string()});
        mounted = run && run->exit_code == 0;
        EXPECT_TRUE(mounted) << (run ? run->err : std::string("mount did not start"));
        // Made after the mount, so that the folder lies on the small disk; made before, it would
        // be hidden under the mount.
        fs::create_directories(folder);
    }
    // The body runs before the members are destroyed, so the disk is unmounted before TempDir
    // removes the mount point.
    ~SmallDisk() {
        if (mounted) (void)run_process("/bin/umount", {mount.path().string()});
    }
    // Rounds up, because a file takes whole pages: 1 byte and 4096 bytes need one page, 4097 need
    // two, and an empty file none.
    static std::uint64_t pages(std::uint64_t bytes) { return (bytes + 4095) / 4096; }
    // Fills the disk until exactly `free_pages` pages of 4 KiB are left.
    void leave_free(std::uint64_t free_pages) {
        // An earlier filler has to go first, or its pages would be missing from what is counted as
        // available.
        remove_quietly(mount / "filler");
        struct statvfs st {};
        ASSERT_EQ(::statvfs(mount.path().c_str(), &st), 0);
        const std::uint64_t available = st.f_bavail * st.f_frsize / 4096;
        // Keeps the unsigned subtraction below from wrapping. With 6000 pages available and 10 to
        // be left, the filler takes 5990.
        ASSERT_GT(available, free_pages);
        write_text_file(mount / "filler", std::string((available - free_pages) * 4096, 'f'));
        // Measures again, because the tests around this depend on a single page: if the filler
        // itself cost more than its contents, the limit would be off.
        ASSERT_EQ(::statvfs(mount.path().c_str(), &st), 0);
        ASSERT_EQ(st.f_bavail * st.f_frsize / 4096, free_pages);
    }

    fakes::TempDir mount;
    fs::path folder = mount / "recordings";
    bool mounted = false;
};

// Every job on a disk filled to just below and just above what it writes: it completes with a
// whole result, or fails with its text and leaves the recording byte for byte as it was.
TEST_F(Editing, NearlyFullDiskGivesAWholeResultOrNone) {
    const auto& f = Fixtures::get();
    SmallDisk disk;
    ASSERT_TRUE(disk.mounted);
    ts.state->recordings_dir = disk.folder;

    // What each job writes at its peak, measured on a roomy disk first: trim and keep their
    // result, a middle removal both parts, the list and the joined result, a split its parts.
    struct Case {
        // finals holds just the success event here, while run() inside the job waits for the error
        // event as well. Either outcome thus comes back and the loop judges it by this set.
        const char* name;
        fs::path fixture;
        std::string file;
        std::function<fakes::Event(const std::string& id)> job;
        std::set<std::string> finals;
    };
    const auto keep = [this](const std::string& id) {
        return run("apply_recording_segment", {{"id", id}, {"startSecs", 3.0}, {"endSecs", 5.0}}, {"edit-done", "edit-error"});
    };
    const Case cases[] = {
        {"trim", f.tr, "tr.wav", [this](const std::string& id) {
             return run("trim_recording_silence", {{"id", id}}, {"edit-done", "edit-error"}); }, {"edit-done"}},
        {"keep", f.m3, "m3.wav", keep, {"edit-done"}},
        {"keep an MP3", f.m3_mp3, "m3.mp3", keep, {"edit-done"}},
        {"remove from the middle", f.m3, "m3.wav", [this](const std::string& id) {
             return run("remove_recording_segment", {{"id", id}, {"startSecs", 3.0}, {"endSecs", 5.0},
                           {"segments", segs({{0, 0, 2, 2}, {1, 3, 5, 2}, {2, 6, 8, 2}})}, {"totalSecs", 8.0}},
                          {"segment-remove-done", "edit-error"}); }, {"segment-remove-done"}},
        {"split", f.m3, "m3.wav", [this](const std::string& id) {
             return run("split_recording_segments", {{"id", id}, {"segments", json::array({{0.0, 2.0}, {3.0, 5.0}, {6.0, 8.0}})}},
                          {"split-done", "split-error"}); }, {"split-done"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = fs::path(c.file).stem().string();
        // The trial, on the roomy disk: what the result (or the parts) take.
        for (const auto& e : fs::directory_iterator(disk.folder)) fs::remove(e.path());
        remove_quietly(disk.mount / "filler");
        const fs::path recording = add(c.fixture, c.file);
        const std::string original = read_text_file(recording);
        const auto trial = c.job(id);
        ASSERT_TRUE(c.finals.count(trial.name)) << trial.payload;
        // After the trial the folder holds what the job produced, since the original was replaced
        // or, for a split, removed. The original doesn't count towards the need: it is already on
        // the disk when the filler is measured.
        std::uint64_t need = 0;
        for (const auto& e : fs::directory_iterator(disk.folder)) need += SmallDisk::pages(fs::file_size(e.path()));
        if (std::string(c.name) == "remove from the middle") {
            // Both parts (the header and 3 s each) and the list beside the joined result.
            const auto joined = read_wav_header(recording).value();
            // The header length is derived from the file and not assumed. Taking 3–5 s from 8 s
            // leaves two parts of 3 s, so each holds half the joined data. With a 44-byte header
            // the result of 1,058,444 bytes takes 259 pages and each part of 529,244 bytes takes
            // 130, which with one page for the list makes 520.
            const std::uint64_t header = joined.file_size - joined.data_size;
            need += 2 * SmallDisk::pages(header + joined.data_size / 2) + 1;
        }

        for (const bool room : {false, true}) {
            SCOPED_TRACE(room ? "just above" : "just below");
            for (const auto& e : fs::directory_iterator(disk.folder)) fs::remove(e.path());
            remove_quietly(disk.mount / "filler");
            // The last run has edited or split the recording, so its first bytes are written back.
            // This must come before the disk is filled, as leave_free() counts the pages still
            // free beside it.
            write_text_file(recording, original);
            // One page more than needed or one page less, the smallest steps the disk knows.
            disk.leave_free(need + (room ? 1 : 0) - (room ? 0 : 1));
            const auto e = c.job(id);
            if (room) {
                EXPECT_TRUE(c.finals.count(e.name)) << e.payload;
                continue;
            }
            // The exact text isn't fixed, because it depends on which step meets the full disk.
            // What matters is that there is an error text, that the old bytes are whole and that
            // nothing else is left in the folder.
            EXPECT_FALSE(c.finals.count(e.name)) << e.payload;
            EXPECT_FALSE(e.parsed()["error"].get<std::string>().empty());
            EXPECT_EQ(read_text_file(recording), original);
            EXPECT_EQ(listing(), std::set<std::string>{c.file});
        }
    }

    // The conversion after a take keeps its WAV unless the MP3 is whole.
    for (const auto& e : fs::directory_iterator(disk.folder)) fs::remove(e.path());
    remove_quietly(disk.mount / "filler");
    const fs::path wav = add(f.m3, "take.wav"), mp3 = disk.folder / "take.mp3";
    const auto ffmpeg = []() -> Result<fs::path> { return kFfmpeg; };
    // A first conversion with plenty of room measures how many pages the MP3 takes.
    ASSERT_TRUE(convert_wav_to_mp3(wav, mp3, 192, ffmpeg));
    const std::uint64_t need = SmallDisk::pages(fs::file_size(mp3));
    for (const bool room : {false, true}) {
        SCOPED_TRACE(room ? "conversion just above" : "conversion just below");
        // The MP3 of the round before goes first: its pages must count as free, and the check for
        // its existence must not find an old file.
        remove_quietly(mp3);
        remove_quietly(disk.mount / "filler");
        disk.leave_free(room ? need + 1 : need - 1);
        const auto converted = convert_wav_to_mp3(wav, mp3, 192, ffmpeg);
        EXPECT_EQ(converted.ok(), room);
        // On failure no partial MP3 may remain. The WAV is there in both cases, since the
        // conversion itself doesn't delete it.
        EXPECT_EQ(fs::exists(mp3), room);
        EXPECT_TRUE(fs::exists(wav));
    }
}

// Every take length converts: for some lengths the encoder's tag understates its end padding, so
// a strict length match refused a whole MP3 (these three among them).
TEST_F(Editing, AConversionOfAnyTakeLengthIsKept) {
    const auto ffmpeg = []() -> Result<fs::path> { return kFfmpeg; };
    // 48000 frames are exactly one second, a plain length to compare with; the other three are the
    // awkward ones.
    for (const std::uint32_t frames : {48000u, 12703u, 34570u, 71445u}) {
        SCOPED_TRACE(frames);
        const fs::path wav = dir() / "take.wav", mp3 = dir() / "take.mp3";
        testing::write_wav(wav, 48000, 2, frames);
        const auto converted = convert_wav_to_mp3(wav, mp3, 256, ffmpeg);
        EXPECT_TRUE(converted) << (converted ? std::string() : converted.error());
        EXPECT_TRUE(fs::exists(mp3));
        // Otherwise the MP3 of this length would satisfy the existence check of the next.
        remove_quietly(mp3);
    }
}

// ---- where the cuts fall ----

// Bursts of 440, 660 and 880 Hz between 2 s silences, 48 kHz stereo, whose edges lie between
// the 1,024-frame packets ffmpeg reads a WAV in.
struct Burst {
    double start, end;
};
const Burst kBursts[] = {{2.003, 4.011}, {6.017, 8.023}, {10.029, 12.037}};

void make_bursts(const fs::path& out, const std::vector<std::string>& codec) {
    // Built from the inside out, starting with silence: each round wraps the wave so far as the
    // "else" of an earlier burst. The finished expression asks for burst 0 first, then 1, then 2,
    // and gives 0 outside them.
    std::string wave = "0";
    const int freq[] = {440, 660, 880};
    for (int k = 2; k >= 0; --k)
        wave = "if(between(t," + format_cli_secs(kBursts[k].start) + "," + format_cli_secs(kBursts[k].end) +
               "),0.5*sin(2*PI*" + std::to_string(freq[k]) + "*t)," + wave + ")";
    std::vector<std::string> args = {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                     "aevalsrc='" + wave + "|" + wave + "':s=48000:d=14"};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(out.string());
    const auto run = run_process(kFfmpeg, args);
    ASSERT_TRUE(run);
    ASSERT_EQ(run->exit_code, 0) << run->err;
}

// The interleaved 16-bit samples of a WAV's data chunk.
std::vector<std::int16_t> pcm_of(const fs::path& wav) {
    const auto h = read_wav_header(wav);
    EXPECT_TRUE(h) << wav;
    if (!h) return {};
    const std::string bytes = read_text_file(wav);
    // Counted back from the end of the data, so chunks before it don't matter. An odd chunk
    // carries one padding byte, which is subtracted as well: 5 bytes of data that end at 50 with
    // their padding begin at 44.
    const std::size_t start = h->data_end - h->data_size - (h->data_size & 1);
    std::vector<std::int16_t> out(h->data_size / 2);
    std::memcpy(out.data(), bytes.data() + start, out.size() * 2);
    return out;
}

// The decoded first channel of any file, scaled to [-1, 1], at its own rate (48 kHz here).
std::vector<double> decoded(const fs::path& p) {
    // The bursts are the same on both channels, so the mono mix equals either of them.
    const auto run = run_process(kFfmpeg, {"-hide_banner", "-loglevel", "error", "-i", p.string(), "-ac", "1",
                                           "-f", "s16le", "-"});
    EXPECT_TRUE(run && run->exit_code == 0) << p;
    std::vector<double> out;
    if (!run) return out;
    // Two bytes make a sample, the low one first, and a lone last byte is left out. The bytes go
    // through an unsigned type so that a low byte above 127 can't spill its sign into the high
    // one: 00 and 40 in hex give 16384, or 0.5.
    for (std::size_t i = 0; i + 1 < run->out.size(); i += 2)
        out.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(run->out[i]) |
                                                static_cast<std::uint8_t>(run->out[i + 1]) << 8) / 32768.0);
    return out;
}

// Samples louder than the silence between the bursts (a 0.5 sine is above 0.1 most of the time).
std::size_t loud_samples(const std::vector<double>& x, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    std::size_t n = 0;
    // A count and not a position, so two decodings can be compared even if one is shifted by some
    // samples. Of a 0.5 sine about 87 % of the samples lie above 0.1.
    for (std::size_t i = from; i < std::min(to, x.size()); ++i) n += std::abs(x[i]) > 0.1;
    return n;
}

double peak(const std::vector<double>& x, std::size_t from, std::size_t to) {
    // An empty range gives 0 and so looks silent; callers must make sure that there are samples to
    // look at.
    double m = 0;
    for (std::size_t i = from; i < std::min(to, x.size()); ++i) m = std::max(m, std::abs(x[i]));
    return m;
}

// The three bursts as a split's ranges.
json bursts_as_ranges() {
    // Uses the short form of a range, a pair of start and end.
    json ranges = json::array();
    for (const auto& b : kBursts) ranges.push_back({b.start, b.end});
    return ranges;
}

json bursts_as_segments() {
    json out = json::array();
    for (std::size_t k = 0; k < 3; ++k)
        out.push_back({{"index", k}, {"startSecs", kBursts[k].start}, {"endSecs", kBursts[k].end},
                       {"durationSecs", kBursts[k].end - kBursts[k].start}});
    return out;
}

// Keep, split and remove on a WAV cut at the planned sample: every result is the source's own
// samples from there, compared sample by sample.
TEST_F(Editing, WavCutsFallOnThePlannedSample) {
    fakes::TempDir made;
    make_bursts(made / "b.wav", {"-c:a", "pcm_s16le"});
    const std::vector<std::int16_t> source = pcm_of(made / "b.wav");
    const auto slice = [&](double from, double to) {
        // Rounded and not cut off, because a product such as 6.017 * 48000 may come out a hair
        // under 288816 and would then lose a frame. Doubling turns the frame into an index of
        // interleaved stereo, here 577632.
        const auto a = static_cast<std::size_t>(std::llround(from * 48000)) * 2;
        const auto b = std::min(static_cast<std::size_t>(std::llround(to * 48000)) * 2, source.size());
        return std::vector<std::int16_t>(source.begin() + a, source.begin() + b);
    };
    // Guards the point of the test: a start on a packet border would come out right even if cuts
    // fell on whole packets. The starts are frames 96144, 288816 and 481392, which lie 912, 48 and
    // 112 frames past a border.
    for (const auto& b : kBursts) ASSERT_NE(std::llround(b.start * 48000) % 1024, 0);

    add(made / "b.wav", "keep.wav");
    auto e = run("apply_recording_segment", {{"id", "keep"}, {"startSecs", kBursts[1].start}, {"endSecs", kBursts[1].end}},
                 {"edit-done", "edit-error"});
    ASSERT_EQ(e.name, "edit-done") << e.payload;
    EXPECT_EQ(pcm_of(dir() / "keep.wav"), slice(kBursts[1].start, kBursts[1].end));

    add(made / "b.wav", "mid.wav");
    e = run("remove_recording_segment", {{"id", "mid"}, {"startSecs", kBursts[1].start}, {"endSecs", kBursts[1].end},
                                         {"segments", bursts_as_segments()}, {"totalSecs", 14.0}},
            {"segment-remove-done", "edit-error"});
    ASSERT_EQ(e.name, "segment-remove-done") << e.payload;
    // The expected result is the source up to 6.017 s followed directly by the source from 8.023
    // s, so a lost, doubled or inserted sample at the joint is found.
    std::vector<std::int16_t> expected = slice(0, kBursts[1].start);
    const auto rest = slice(kBursts[1].end, 14);
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(pcm_of(dir() / "mid.wav"), expected);

    add(made / "b.wav", "all.wav");
    e = run("split_recording_segments", {{"id", "all"}, {"segments", bursts_as_ranges()}}, {"split-done", "split-error"});
    ASSERT_EQ(e.name, "split-done") << e.payload;
    const json parts = e.parsed();
    ASSERT_EQ(parts.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // The path comes from the event, and the parts must stand in the order of the ranges.
        EXPECT_EQ(pcm_of(parts[k]["filePath"].get<std::string>()), slice(kBursts[k].start, kBursts[k].end));
    }
}

// On an MP3 the cuts move by whole frames into the silence: every kept burst is whole with
// silence at both ends of its file, and a removed burst leaves no frame behind.
TEST_F(Editing, Mp3CutsRoundIntoTheSilence) {
    fakes::TempDir made;
    make_bursts(made / "b.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"});
    // The results are compared with the decoded MP3 and not with the ideal wave, so what the
    // encoder changes is in both sides of the comparison.
    const std::vector<double> source = decoded(made / "b.mp3");
    const auto burst_loudness = [&](std::size_t k) {
        // Half a second is added on both sides so that a smeared edge is counted too. The
        // neighbours are 2 s away and stay out: burst 1 is counted from 5.517 to 8.523 s, while
        // burst 0 ends at 4.011 and burst 2 starts at 10.029.
        return loud_samples(source, static_cast<std::size_t>((kBursts[k].start - 0.5) * 48000),
                            static_cast<std::size_t>((kBursts[k].end + 0.5) * 48000));
    };
    // A frame is 1,152 samples; losing or keeping one moves the count by far more than this.
    constexpr double kSlack = 150;
    const auto expect_edges_silent = [](const std::vector<double>& x) {
        // The file must be longer than 0.1 s, or the subtraction below could wrap and an empty
        // file would pass as silent. The checks then look at the first and the last 10 ms.
        ASSERT_GT(x.size(), 4800u);
        EXPECT_LT(peak(x, 0, 480), 0.02) << "the file begins inside the sound";
        EXPECT_LT(peak(x, x.size() - 480, x.size()), 0.02) << "the file ends inside the sound";
    };

    add(made / "b.mp3", "keep.mp3");
    auto e = run("apply_recording_segment", {{"id", "keep"}, {"startSecs", kBursts[1].start}, {"endSecs", kBursts[1].end}},
                 {"edit-done", "edit-error"});
    ASSERT_EQ(e.name, "edit-done") << e.payload;
    auto x = decoded(dir() / "keep.mp3");
    expect_edges_silent(x);
    EXPECT_NEAR(double(loud_samples(x)), double(burst_loudness(1)), kSlack);

    add(made / "b.mp3", "mid.mp3");
    e = run("remove_recording_segment", {{"id", "mid"}, {"startSecs", kBursts[1].start}, {"endSecs", kBursts[1].end},
                                         {"segments", bursts_as_segments()}, {"totalSecs", 14.0}},
            {"segment-remove-done", "edit-error"});
    ASSERT_EQ(e.name, "segment-remove-done") << e.payload;
    x = decoded(dir() / "mid.mp3");
    // The count must be that of the outer two bursts together: more would mean a remnant of the
    // removed one, less a piece cut from a kept one.
    EXPECT_NEAR(double(loud_samples(x)), double(burst_loudness(0) + burst_loudness(2)), kSlack);

    add(made / "b.mp3", "all.mp3");
    e = run("split_recording_segments", {{"id", "all"}, {"segments", bursts_as_ranges()}}, {"split-done", "split-error"});
    ASSERT_EQ(e.name, "split-done") << e.payload;
    const json parts = e.parsed();
    ASSERT_EQ(parts.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        x = decoded(parts[k]["filePath"].get<std::string>());
        expect_edges_silent(x);
        EXPECT_NEAR(double(loud_samples(x)), double(burst_loudness(k)), kSlack);
    }
}

// The exit handling waits for both running edits, the replaced one too: both recordings are
// edited and no temporary file is left.
TEST_F(Editing, ExitDuringTwoEditsCompletesBoth) {
    const auto& f = Fixtures::get();
    add(f.m3, "one.wav");
    add(f.m3, "two.wav");
    fakes::TempDir slow;
    // The second of sleep keeps both edits running when the exit handling starts; without it they
    // might be finished already and the wait would go untested.
    testing::FakeFfmpeg wrapper(slow.path(), "case \"$*\" in " + kCutRun + ") sleep 1;; esac; exec /usr/bin/ffmpeg \"$@\"");
    const fs::path cwd = fs::current_path();
    fs::current_path(slow.path());  // the working folder's ffmpeg comes before the PATH's
    // Uses call() and not run(), which would wait for the first edit before starting the second.
    for (const char* id : {"one", "two"})
        EXPECT_TRUE(call("apply_recording_segment", {{"id", id}, {"startSecs", 3.0}, {"endSecs", 5.0}}).ok);
    on_app_exit(state());
    // Put back only after the exit handling has waited, since the jobs look for ffmpeg in the
    // working folder while they run.
    fs::current_path(cwd);
    EXPECT_EQ(app.emitter->events_named("edit-done").size(), 2u);
    EXPECT_NEAR(duration_of(dir() / "one.wav"), 2.0, 0.03);
    EXPECT_NEAR(duration_of(dir() / "two.wav"), 2.0, 0.03);
    EXPECT_EQ(listing(), (std::set<std::string>{"one.wav", "two.wav"}));
    EXPECT_EQ(wrapper.calls().size(), 2u);  // one cut per edit, each through the sleeping wrapper
}

}  // namespace
}  // namespace rec
