// CPU time of a recording for 10 s of capture (every thread of the process: the recording
// thread and, on PipeWire, the library's own threads), against the sound server's own recorder
// taking the same source into the same file format (16-bit WAV, 48000 Hz, 2 channels) with the
// same 50 ms blocks at the same time: parec on PulseAudio, pw-record on PipeWire.
// Needs a sound server with the test sink (see README: Benchmarks).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <filesystem>
#include <thread>

#include "audio/sound_server.hpp"
#include "recorder/capture_threads.hpp"

extern char** environ;

namespace {

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

double process_cpu() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// The server's own recorder of test_sink into `path`.
std::vector<std::string> reference_recorder(const std::filesystem::path& path) {
    auto probe = rec::audio::system_server_probe();
    if (rec::audio::choose_sound_server(*probe) == rec::audio::SoundServer::pipewire)
        return {"pw-record", "--target", "test_sink", "-P", "{ stream.capture.sink = true }", "--format", "s16",
                "--rate", "48000", "--channels", "2", "--latency", "50ms", path.string()};
    return {"parec", "-d", "test_sink.monitor", "--format=s16le", "--rate=48000", "--channels=2",
            "--latency-msec=50", "--file-format=wav", path.string()};
}

void RecordingAgainstTheServersRecorder(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / ("capture-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto ours_path = dir / "ours.wav", reference_path = dir / "reference.wav";
    std::vector<std::string> args = reference_recorder(reference_path);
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
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t reference = -1;
        if (posix_spawnp(&reference, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError((args[0] + " could not be started").c_str());
            break;
        }
        rec::RecordingCells cells;
        rec::Result<void> result;
        const double cpu_before = process_cpu();
        std::thread t([&] {
            result = rec::recording_thread(rec::audio::system_audio_platform(),
                                           {"test_sink", "output", ours_path, cells, std::make_shared<rec::LevelState>()});
        });
        std::this_thread::sleep_for(duration);
        cells.stop_flag->store(true);
        t.join();
        const double ours_cpu = process_cpu() - cpu_before;
        ::kill(reference, SIGINT);
        int status = 0;
        rusage usage{};
        ::wait4(reference, &status, 0, &usage);
        if (!result.ok()) {
            state.SkipWithError(("recording failed: " + result.error().message() +
                                 " (is the test sound server running?)").c_str());
            break;
        }
        const double reference_cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
        state.SetLabel(args[0]);
        state.counters["recorded_s"] = double(cells.frames->load()) / double(cells.rate->load());
        state.counters["ours_cpu_ms"] = ours_cpu * 1000;
        state.counters["reference_cpu_ms"] = reference_cpu * 1000;
        state.counters["ratio_ours_to_reference"] = reference_cpu > 0 ? ours_cpu / reference_cpu : 0;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(RecordingAgainstTheServersRecorder)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
