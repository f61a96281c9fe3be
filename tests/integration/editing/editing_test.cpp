// The editing commands and jobs end to end on files made here with Debian's ffmpeg.
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <regex>
#include <set>

#include "commands/dispatcher.hpp"
#include "commands/editing_jobs.hpp"
#include "commands/library_commands.hpp"
#include "commands/recording_commands.hpp"
#include "fakes/fake_app.hpp"
#include "fakes/fake_ffmpeg.hpp"
#include "fakes/scripted_capture.hpp"
#include "fakes/test_state.hpp"
#include "fakes/wav_fixture.hpp"
#include "ffmpeg/ffmpeg_ops.hpp"
#include "ffmpeg/process.hpp"
#include "ffmpeg/replace.hpp"

namespace rec {
namespace {

namespace fs = std::filesystem;
using fakes::read_text_file;
using fakes::write_text_file;
const fs::path kFfmpeg = "/usr/bin/ffmpeg";

// 8 s of a 440 Hz tone, stereo 44.1 kHz, silent where cond holds.
void make_tone(const fs::path& out, const std::string& silent_when, const std::vector<std::string>& codec = {"-c:a", "pcm_s16le"}) {
    const std::string wave = "if(" + silent_when + ",0,0.5*sin(2*PI*440*t))";
    std::vector<std::string> args = {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                     "aevalsrc='" + wave + "|" + wave + "':s=44100:d=8"};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(out.string());
    const auto run = run_process(kFfmpeg, args);
    ASSERT_TRUE(run);
    ASSERT_EQ(run->exit_code, 0) << run->err;
}

// Fixtures made once: tone 0–2, silence 2–5, tone 5–8; tone–silence–tone–silence–tone with
// silences 2–3 and 5–6; silence 0–1.5, tone, silence 6–8. Also m3 as MP3.
class Fixtures {
public:
    static const Fixtures& get() {
        static Fixtures* f = new Fixtures;
        return *f;
    }
    fs::path fx, m3, tr, m3_mp3;

private:
    Fixtures() : dir(new fakes::TempDir) {
        fx = *dir / "fx.wav";
        m3 = *dir / "m3.wav";
        tr = *dir / "tr.wav";
        m3_mp3 = *dir / "m3.mp3";
        make_tone(fx, "between(t,2,5)");
        make_tone(m3, "between(t,2,3)+between(t,5,6)");
        make_tone(tr, "lt(t,1.5)+gte(t,6)");
        make_tone(m3_mp3, "between(t,2,3)+between(t,5,6)", {"-c:a", "libmp3lame", "-b:a", "192k"});
    }
    fakes::TempDir* dir;
};

double duration_of(const fs::path& p) {
    const auto d = ascii_lower(p.extension().string()) == ".wav" ? probe_duration(p) : ffmpeg_duration(kFfmpeg, p);
    EXPECT_TRUE(d) << p;
    return d ? *d : -1;
}

class Editing : public ::testing::Test {
protected:
    Editing() {
        ts.state->recorder = Recorder::create(capture.bodies());
        app.manage(ts.state);
    }
    ~Editing() override { on_app_exit(state()); }
    const AppState& state() const { return *ts.state; }
    fs::path dir() const { return ts.state->recordings_dir; }

    // A recording in the folder from a fixture.
    fs::path add(const fs::path& fixture, const std::string& name) {
        const fs::path p = dir() / name;
        fs::copy_file(fixture, p, fs::copy_options::overwrite_existing);
        return p;
    }

    fakes::CallAnswer call(const std::string& name, json args) {
        return app.call(dispatch_command, app.invocation(name, std::move(args)));
    }
    // The command, its null answer, then the job's one final event (and the mark free by then).
    fakes::Event run(const std::string& name, json args, const std::set<std::string>& finals) {
        const std::string id = args["id"];
        const auto before = app.emitter->events().size();
        const auto answer = call(name, std::move(args));
        EXPECT_TRUE(answer.ok) << answer.json_text;
        EXPECT_EQ(answer.json_text, "null");
        for (int i = 0; i < 3000; ++i) {
            const auto events = app.emitter->events();
            for (std::size_t k = before; k < events.size(); ++k) {
                if (finals.count(events[k].name)) {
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
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir())) names.insert(e.path().filename().string());
        return names;
    }

    // The expected edit-done text for id as its record reads now.
    std::string edit_done(const std::string& id, const char* message) {
        json p;
        p["id"] = id;
        p["item"] = load_recording_item(id, state()).value().to_value();
        p["message"] = message;
        return p.dump();
    }

    testing::ScriptedCapture capture;
    fakes::TestState ts;
    fakes::FakeApp app;
};

json segs(std::initializer_list<std::array<double, 4>> list) {
    json out = json::array();
    for (const auto& s : list) out.push_back({{"index", static_cast<std::uint64_t>(s[0])}, {"startSecs", s[1]}, {"endSecs", s[2]}, {"durationSecs", s[3]}});
    return out;
}

TEST_F(Editing, AnalysisGivesTheSegmentRecords) {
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
    EXPECT_EQ(listing(), (std::set<std::string>{"fx.wav", "m3.wav"}));
}

TEST_F(Editing, TrimAndKeepRewriteInPlace) {
    const auto& f = Fixtures::get();
    add(f.tr, "tr.wav");
    auto e = run("trim_recording_silence", {{"id", "tr"}}, {"edit-done", "edit-error"});
    ASSERT_EQ(e.name, "edit-done") << e.payload;
    EXPECT_EQ(e.payload, edit_done("tr", "已去除多余首尾空白（原格式无损裁切）"));
    EXPECT_NEAR(duration_of(dir() / "tr.wav"), 5.5, 0.03);  // cut 1.0–6.5

    // Nothing left to trim: the file stays as it is and the job still succeeds.
    const std::string trimmed = read_text_file(dir() / "tr.wav");
    add(f.m3, "m3.wav");
    const std::string untouched = read_text_file(dir() / "m3.wav");
    e = run("trim_recording_silence", {{"id", "m3"}}, {"edit-done", "edit-error"});
    EXPECT_EQ(e.payload, edit_done("m3", "已去除多余首尾空白（原格式无损裁切）"));
    EXPECT_EQ(read_text_file(dir() / "m3.wav"), untouched);

    e = run("apply_recording_segment", {{"id", "m3"}, {"startSecs", 3.0}, {"endSecs", 5.0}}, {"edit-done", "edit-error"});
    ASSERT_EQ(e.name, "edit-done") << e.payload;
    EXPECT_EQ(e.payload, edit_done("m3", "已保留所选片段（原格式无损裁切）"));
    EXPECT_NEAR(duration_of(dir() / "m3.wav"), 2.0, 0.03);

    add(f.m3_mp3, "song.mp3");
    e = run("apply_recording_segment", {{"id", "song"}, {"startSecs", -5}, {"endSecs", 2}}, {"edit-done", "edit-error"});
    ASSERT_EQ(e.name, "edit-done") << e.payload;
    EXPECT_NEAR(duration_of(dir() / "song.mp3"), 2.0, 0.06);
    EXPECT_EQ(listing(), (std::set<std::string>{"m3.wav", "song.mp3", "tr.wav"}));
    EXPECT_EQ(read_text_file(dir() / "tr.wav"), trimmed);
}

TEST_F(Editing, RemoveAtHeadTailAndMiddle) {
    const auto& f = Fixtures::get();
    const json m3_segments = segs({{0, 0, 2, 2}, {1, 3, 5, 2}, {2, 6, 8, 2}});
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
        EXPECT_EQ(e.payload, R"({"recordingId":")" + std::string(c.name) + R"(","filePath":")" + p.string() +
                                 R"(","totalSecs":)" + (c.e0 - c.s0 == 3 ? "5.0" : "6.0") + R"(,"segments":)" +
                                 c.segments + R"(,"suggestedIndex":1})");
        EXPECT_NEAR(duration_of(p), 8 - (c.e0 - c.s0), 0.03);
    }
    EXPECT_EQ(listing(), (std::set<std::string>{"head.wav", "middle.wav", "tail.wav"}));
}

TEST_F(Editing, MiddleRemovalInFolderAndNameWithQuotes) {
    const auto& f = Fixtures::get();
    const fs::path quoted = ts.data_dir / "it's recordings";
    fs::create_directories(quoted);
    ts.state->recordings_dir = quoted;
    const fs::path p = add(f.m3_mp3, "a'b.mp3");
    const auto e = run("remove_recording_segment",
                       {{"id", "a'b"}, {"startSecs", 3.0}, {"endSecs", 5.0}, {"segments", segs({{0, 0, 2, 2}, {1, 3, 5, 2}, {2, 6, 8, 2}})},
                        {"totalSecs", 8.0}},
                       {"segment-remove-done", "edit-error"});
    ASSERT_EQ(e.name, "segment-remove-done") << e.payload;
    EXPECT_NEAR(duration_of(p), 6.0, 0.06);
    EXPECT_EQ(listing(), (std::set<std::string>{"a'b.mp3"}));
}

TEST_F(Editing, SplitMakesOneRecordingPerRange) {
    const auto& f = Fixtures::get();
    add(f.m3, "m3.wav");
    write_text_file(dir() / "m3.srt", "1\n00:00:00,000 --> 00:00:01,000\nla\n");
    const auto e = run("split_recording_segments",
                       {{"id", "m3"}, {"segments", json::array({{0.0, 2.0}, {{"startSecs", 3}, {"endSecs", 5}}, {6.0, 8.0}})}},
                       {"split-done", "split-error"});
    ASSERT_EQ(e.name, "split-done") << e.payload;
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
    ojson expected = ojson::array();
    for (int n = 1; n <= 3; ++n) {
        const std::string name = parts[n - 1]["fileName"];
        EXPECT_TRUE(std::regex_match(name, std::regex("m3-p" + std::to_string(n) + "-[0-9a-f]{6}\\.wav"))) << name;
        EXPECT_NEAR(duration_of(dir() / name), 2.0, 0.03);
        expected.push_back(load_recording_item(fs::path(name).stem().string(), state()).value().serialize());
    }
    EXPECT_EQ(e.payload, expected.dump());
}

}  // namespace
}  // namespace rec
