// The editing jobs on a 1-hour 48 kHz stereo WAV (made here, with silences at known times)
// against the bare ffmpeg commands each job runs followed by the sync of their outputs (data and
// folder), in the same iteration: analysis, trim, keep, remove from the middle and a split into
// three parts. The counter "ratio" is job ÷ bare. Every folder made here is removed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "commands/editing_jobs.hpp"
#include "fakes/fake_app.hpp"
#include "fakes/scripted_capture.hpp"
#include "common/files.hpp"
#include "common/process.hpp"
#include "ffmpeg/ffmpeg_ops.hpp"
#include "ffmpeg/media_cuts.hpp"

namespace {

namespace fs = std::filesystem;
using namespace rec;
using Clock = std::chrono::steady_clock;

const fs::path kFfmpeg = "/usr/bin/ffmpeg";

void ffmpeg_run(const std::vector<std::string>& args) {
    auto run = run_process(kFfmpeg, args);
    if (!run || run->exit_code != 0) throw std::runtime_error("ffmpeg failed: " + (run ? run->err : std::string()));
}

void ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"-y", "-hide_banner", "-loglevel", "error"});
    ffmpeg_run(args);
}

// What a bare run does after its commands: each output's data, then the folder, on the disk.
void sync_outputs(const std::vector<fs::path>& outputs) {
    for (const auto& p : outputs) sync_file(p);
    if (!outputs.empty()) sync_folder(outputs.front().parent_path());
}

// One hour of tone, silent for 3 s at the start, at 20 and 40 minutes and for the last 3 s.
struct Source {
    fakes::TempDir dir;
    fs::path wav = dir / "source.wav";
    Source() {
        const std::string silent = "lt(t,3)+between(t,1200,1203)+between(t,2400,2403)+gte(t,3597)";
        const std::string wave = "if(" + silent + ",0,0.5*sin(2*PI*440*t))";
        ffmpeg({"-f", "lavfi", "-i", "aevalsrc='" + wave + "|" + wave + "':s=48000:d=3600", "-c:a", "pcm_s16le",
                wav.string()});
    }
};

Source& source() {
    static Source s;  // its folder goes when the program ends
    return s;
}

struct Work {
    fakes::TempDir dir;
    testing::ScriptedCapture capture;
    fakes::FakeApp app;
    AppState state;
    fs::path recording = dir / "rec.wav";
    Work() {
        state.recordings_dir = dir.path();
        state.recorder = Recorder::create(capture.bodies());
    }
    void fresh() {
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
        fs::copy_file(source().wav, recording);
        // On the disk before the timing starts: each run then syncs only what it wrote.
        sync_file(recording);
        sync_folder(dir.path());
    }
    EditJob job() {
        return EditJob{app.handle(), state.clone(), "rec", recording,
                       [] { return Result<fs::path>(kFfmpeg); }};
    }
};

double seconds_of(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Times the job and the bare commands on fresh copies; the job's time is the benchmark's.
// replaces: the job replaces or removes the recording, which the bare run then removes too
// (timed apart: "remove_s"; removing a 690 MB file takes ext4 here about 0.7 s). "ratio" is job ÷
// (ffmpeg + sync + that removal), "ratio_sync_only" job ÷ (ffmpeg + sync).
void compare(benchmark::State& state, const std::function<void(Work&)>& job, const std::function<void(Work&)>& bare,
             bool replaces = true) {
    Work w;
    double ours = 0, theirs = 0, removal = 0;
    for (auto _ : state) {
        w.fresh();
        const double t_ours = seconds_of([&] { job(w); });
        w.fresh();
        const double t_bare = seconds_of([&] { bare(w); });
        const double t_remove = replaces ? seconds_of([&] { fs::remove(w.recording); }) : 0;
        state.SetIterationTime(t_ours);
        ours += t_ours;
        theirs += t_bare;
        removal += t_remove;
    }
    const auto errors = w.app.emitter->events();
    for (const auto& e : errors)
        if (e.name.ends_with("-error")) state.SkipWithError(e.payload.c_str());
    state.counters["job_s"] = ours / state.iterations();
    state.counters["bare_s"] = theirs / state.iterations();
    state.counters["remove_s"] = removal / state.iterations();
    state.counters["ratio"] = ours / (theirs + removal);
    state.counters["ratio_sync_only"] = ours / theirs;
}

fs::path out(Work& w, const char* name) { return w.dir / name; }

// The cut the job makes of [s, e] seconds (a kept range, or with s = 0 / e = the end the parts
// of a removal), run bare into name.
fs::path cut(Work& w, double s, double e, const char* name) {
    const CutSource src = CutSource::open(w.recording, kFfmpeg).value();
    const Piece piece = s <= 0 ? src.before(e) : e >= src.duration() ? src.after(s) : src.keep(s, e);
    ffmpeg_run(src.copy_args(piece, out(w, name)));
    return out(w, name);
}
std::vector<std::string> silence(Work& w) {
    return {"-i", w.recording.string(), "-af", "silencedetect=noise=-40dB:d=0.2", "-f", "null", "-"};
}

void Analysis(benchmark::State& state) {
    compare(state, [](Work& w) { analyze_recording_segments_work().run(w.job())(); }, [](Work& w) { ffmpeg(silence(w)); },
            false);
}

void Trim(benchmark::State& state) {
    compare(state, [](Work& w) { trim_recording_silence_work().run(w.job())(); },
            [](Work& w) {
                ffmpeg(silence(w));
                sync_outputs({cut(w, 2.5, 3597.5, "out.wav")});
            });
}

void Keep(benchmark::State& state) {
    compare(state, [](Work& w) { apply_recording_segment_work(1203, 2400).run(w.job())(); },
            [](Work& w) { sync_outputs({cut(w, 1203, 2400, "out.wav")}); });
}

void RemoveMiddle(benchmark::State& state) {
    compare(state, [](Work& w) { remove_recording_segment_work(1203, 2400, {{0, 3, 1200, 1197}, {1, 1203, 2400, 1197}, {2, 2403, 3597, 1194}}, 3600).run(w.job())(); },
            [](Work& w) {
                cut(w, 0, 1203, "p1.wav");
                cut(w, 2400, 3600, "p2.wav");
                fakes::write_text_file(w.dir / "list.txt", "file '" + out(w, "p1.wav").string() + "'\nfile '" +
                                                               out(w, "p2.wav").string() + "'\n");
                ffmpeg({"-f", "concat", "-safe", "0", "-i", out(w, "list.txt").string(), "-c", "copy", "-vn",
                        out(w, "out.wav").string()});
                sync_outputs({out(w, "out.wav")});
            });
}

void SplitInThree(benchmark::State& state) {
    compare(state, [](Work& w) { split_recording_segments_work({{3, 1200}, {1203, 2400}, {2403, 3597}}).run(w.job())(); },
            [](Work& w) {
                std::vector<fs::path> parts;
                const std::tuple<double, double, const char*> ranges[] = {
                    {3, 1200, "a.wav"}, {1203, 2400, "b.wav"}, {2403, 3597, "c.wav"}};
                for (const auto& [s, e, name] : ranges) {
                    parts.push_back(cut(w, s, e, name));
                    sync_file(parts.back());
                }
                sync_folder(w.dir.path());
            });
}

BENCHMARK(Analysis)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(Trim)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(Keep)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(RemoveMiddle)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(SplitInThree)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
