// Listing the library: 1,000 WAV files against a bare scan with stat of the same folder, and
// 200 MP3 files whose durations only ffmpeg can tell, cold (cache invalidated) and warm.
#include <fcntl.h>
#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "app/app_state.hpp"
#include "commands/library_commands.hpp"
#include "common/process.hpp"
#include "fakes/fake_app.hpp"
#include "fakes/scripted_capture.hpp"
#include "fakes/wav_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace rec;

// A temporary folder and an application state that lists it. The scripted capture is declared
// before the state because the constructor hands its bodies to the recorder.
struct Library {
    fakes::TempDir dir;
    testing::ScriptedCapture capture;
    AppState state;
    Library() {
        state.recordings_dir = dir.path();
        state.recorder = Recorder::create(capture.bodies());
    }
};

// Built on the first call and then shared by both WAV benchmarks. The library may call a benchmark
// function several times while it looks for an iteration count; the static keeps the 1,000 files
// from being written again each time.
Library& wav_library() {
    static Library* lib = [] {
        auto* l = new Library;
        // Adding 100000 keeps the number six digits wide: i = 0 gives 20240101100000-rec.wav and i
        // = 999 gives 20240101100999-rec.wav.
        for (int i = 0; i < 1000; ++i)
            testing::write_wav(l->dir / ("20240101" + std::to_string(100000 + i) + "-rec.wav"), 8000, 1, 8000);
        return l;
    }();
    return *lib;
}

// 200 copies of the first 127 bytes of a real MP3: too short for the frame estimate.
Library& mp3_library() {
    static Library* lib = [] {
        auto* l = new Library;
        const fs::path full = l->dir / "source.bin";
        // The format is named with "-f mp3" because ffmpeg cannot tell it from the .bin ending.
        const auto run = run_process("/usr/bin/ffmpeg", {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                                         "sine=d=1", "-c:a", "libmp3lame", "-f", "mp3", full.string()});
        if (!run || run->exit_code != 0) std::fprintf(stderr, "ffmpeg could not make the MP3 fixture\n");
        const std::string head = fakes::read_text_file(full).substr(0, 127);
        // Only the 200 short copies may stay in the folder that is listed.
        fs::remove(full);
        for (int i = 0; i < 200; ++i) fakes::write_text_file(l->dir / ("song-" + std::to_string(i) + ".mp3"), head);
        return l;
    }();
    return *lib;
}

void BM_ListRecordings1000Wav(benchmark::State& st) {
    auto& lib = wav_library();
    for (auto _ : st) benchmark::DoNotOptimize(list_recordings(lib.state));
}
BENCHMARK(BM_ListRecordings1000Wav)->Unit(benchmark::kMillisecond);

// The lower bound for a listing: it visits the same folder and asks for each file's size, with no
// parsing or sorting.
void BM_ScanWithStat1000Wav(benchmark::State& st) {
    auto& lib = wav_library();
    for (auto _ : st) {
        std::uint64_t total = 0;
        for (const auto& entry : fs::directory_iterator(lib.dir.path())) {
            struct stat s {};
            if (::stat(entry.path().c_str(), &s) == 0) total += static_cast<std::uint64_t>(s.st_size);
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_ScanWithStat1000Wav)->Unit(benchmark::kMillisecond);

void BM_ListRecordings200Mp3Cold(benchmark::State& st) {
    auto& lib = mp3_library();
    timespec stamp{1'600'000'000, 0};
    for (auto _ : st) {
        // Setting 200 file times is preparation, so it stays out of the measured time.
        st.PauseTiming();
        ++stamp.tv_sec;  // a new last-write second invalidates every cached duration
        // The first entry is the access time, left as it is; the second is the last-write time,
        // 1,600,000,001 in the first iteration.
        const timespec times[2] = {{0, UTIME_OMIT}, stamp};
        for (const auto& entry : fs::directory_iterator(lib.dir.path()))
            ::utimensat(AT_FDCWD, entry.path().c_str(), times, 0);
        st.ResumeTiming();
        benchmark::DoNotOptimize(list_recordings(lib.state));
    }
}
BENCHMARK(BM_ListRecordings200Mp3Cold)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ListRecordings200Mp3Warm(benchmark::State& st) {
    auto& lib = mp3_library();
    // Done outside the loop, so the result holds even when a filter runs this benchmark without
    // the cold one.
    list_recordings(lib.state);  // fills the cache
    for (auto _ : st) benchmark::DoNotOptimize(list_recordings(lib.state));
}
BENCHMARK(BM_ListRecordings200Mp3Warm)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration (ms) so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        // The adjusted time is in the run's own unit, and the multiplier is that unit's count per
        // second: 2500 µs becomes 2500 * 1000 / 1,000,000 = 2.5 ms.
        for (const auto& run : runs)
            ms[run.benchmark_name()] = run.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
    // Matches by prefix because the library appends settings to the name, as in
    // "BM_ListRecordings200Mp3Cold/iterations:1". Gives 0 when no such benchmark ran.
    double of(const std::string& prefix) const {
        for (const auto& [name, value] : ms)
            if (name.rfind(prefix, 0) == 0) return value;
        return 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double list = reporter.of("BM_ListRecordings1000Wav"), scan = reporter.of("BM_ScanWithStat1000Wav");
    const double cold = reporter.of("BM_ListRecordings200Mp3Cold"), warm = reporter.of("BM_ListRecordings200Mp3Warm");
    // A command-line filter can leave out either side; the ratio is printed only when both have a
    // time, which also rules out a division by zero.
    if (list > 0 && scan > 0)
        std::printf("1,000 WAV files: list_recordings %.3f ms, scan with stat %.3f ms, ratio %.1f\n", list, scan,
                    list / scan);
    if (cold > 0 && warm > 0)
        std::printf("200 MP3 files through ffmpeg: cold %.1f ms, warm %.3f ms, cold/warm ratio %.0f\n", cold, warm,
                    cold / warm);
    benchmark::Shutdown();
    return 0;
}
