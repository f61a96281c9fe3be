// CPU time of the recording thread for 10 s of capture, against parec recording the same
// source into the same file format (16-bit WAV, 48000 Hz, 2 channels) with the same 50 ms
// fragments at the same time.
// Needs a sound server with the test sink (see README: Benchmarks).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <filesystem>
#include <thread>

#include "recorder/capture_threads.hpp"

extern char** environ;

namespace {

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

void RecordingThreadAgainstParec(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / ("capture-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto ours_path = dir / "ours.wav", parec_path = dir / "parec.wav";
    const auto duration = std::chrono::seconds(10);
    for (auto _ : state) {
        // As the page does, the level monitor runs first and the recording takes its stream over:
        // a fresh reader of an idle null sink hears nothing until what it rendered ahead (up to 2 s)
        // has played.
        auto stop_monitor = std::make_shared<std::atomic<bool>>(false);
        std::thread monitor([&] {
            (void)rec::level_monitor_thread(rec::audio::system_audio_platform(),
                                            {"test_sink", "output", stop_monitor, std::make_shared<rec::LevelState>()});
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        stop_monitor->store(true);
        monitor.join();
        std::vector<std::string> args = {"parec", "-d", "test_sink.monitor", "--format=s16le", "--rate=48000",
                                          "--channels=2", "--latency-msec=50", "--file-format=wav",
                                          parec_path.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t parec = -1;
        if (posix_spawnp(&parec, "parec", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("parec could not be started");
            break;
        }
        rec::RecordingCells cells;
        rec::Result<void> result;
        double ours_cpu = 0;
        std::thread t([&] {
            result = rec::recording_thread(rec::audio::system_audio_platform(),
                                           {"test_sink", "output", ours_path, cells, std::make_shared<rec::LevelState>()});
            timespec cpu{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
            ours_cpu = double(cpu.tv_sec) + double(cpu.tv_nsec) / 1e9;
        });
        std::this_thread::sleep_for(duration);
        cells.stop_flag->store(true);
        t.join();
        ::kill(parec, SIGINT);
        int status = 0;
        rusage usage{};
        ::wait4(parec, &status, 0, &usage);
        if (!result.ok()) {
            state.SkipWithError(("recording failed: " + result.error().message() +
                                 " (is the test sound server running?)").c_str());
            break;
        }
        const double parec_cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
        state.counters["recorded_s"] = double(cells.frames->load()) / double(cells.rate->load());
        state.counters["ours_cpu_ms"] = ours_cpu * 1000;
        state.counters["parec_cpu_ms"] = parec_cpu * 1000;
        state.counters["ratio_ours_to_parec"] = parec_cpu > 0 ? ours_cpu / parec_cpu : 0;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(RecordingThreadAgainstParec)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
