#pragma once
// What the tests against the private PulseAudio server share: the server check, tone
// players as separate client processes, pactl, and a timed recording.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/wav_file.hpp"
#include "recorder/capture_threads.hpp"

extern char** environ;

namespace rec::testing {

// CTest runs these tests once on each private server of scripts/test-env/: PulseAudio
// (pulse.sh: PULSE_SERVER, RECORDER_TEST_PULSE) and, where RECORDER_TEST_SERVER is "pipewire",
// PipeWire (pipewire.sh: RECORDER_TEST_PIPEWIRE_SERVER, RECORDER_TEST_PIPEWIRE_RUNTIME,
// RECORDER_TEST_PIPEWIRE). This points the test and every process it starts at the chosen one,
// before any of them connects: on PulseAudio no PipeWire daemon can be found, on PipeWire the
// native layer finds the daemon's socket and the tone players pipewire-pulse.
inline const bool sound_server_chosen = [] {
    const char* chosen = std::getenv("RECORDER_TEST_SERVER");
    if (!chosen || std::string(chosen) != "pipewire") {
        ::setenv("PIPEWIRE_RUNTIME_DIR", "/nonexistent", 1);
        ::unsetenv("PIPEWIRE_REMOTE");
        return true;
    }
    const char* runtime = std::getenv("RECORDER_TEST_PIPEWIRE_RUNTIME");
    ::setenv("PIPEWIRE_RUNTIME_DIR", runtime ? runtime : "/nonexistent", 1);
    ::unsetenv("PIPEWIRE_REMOTE");
    const char* server = std::getenv("RECORDER_TEST_PIPEWIRE_SERVER");
    const char* demanded = std::getenv("RECORDER_TEST_PIPEWIRE");
    ::setenv("PULSE_SERVER", server ? server : "unix:/nonexistent", 1);
    if (demanded)
        ::setenv("RECORDER_TEST_PULSE", demanded, 1);
    else
        ::unsetenv("RECORDER_TEST_PULSE");
    return true;
}();

// Whether this run of the test is its PipeWire copy.
inline bool on_pipewire() {
    const char* chosen = std::getenv("RECORDER_TEST_SERVER");
    return chosen && std::string(chosen) == "pipewire";
}

// Set by the test-env script of the chosen server: the server must be there.
inline bool pulse_demanded() {
    const char* v = std::getenv("RECORDER_TEST_PULSE");
    return sound_server_chosen && v && std::string(v) == "1";
}

inline bool pulse_reachable() { return audio::system_audio_platform().audio->create_enumerator().ok(); }

#define REQUIRE_PULSE_SERVER()                                                                        \
    do {                                                                                              \
        if (!::rec::testing::pulse_demanded())                                                        \
            GTEST_SKIP() << "no test sound server: run through ./test.sh or a test-env script";       \
        ASSERT_TRUE(::rec::testing::pulse_reachable()) << "the test sound server is not reachable";   \
    } while (0)

// While it lives, no sound server can be reached: neither a PulseAudio-protocol server nor a
// PipeWire daemon.
class NoSoundServer {
public:
    explicit NoSoundServer(const std::filesystem::path& nowhere) {
        save("PULSE_SERVER", "unix:" + (nowhere / "native").string());
        save("PIPEWIRE_RUNTIME_DIR", nowhere.string());
    }
    ~NoSoundServer() {
        for (auto& [name, value] : saved_)
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
    }
    NoSoundServer(const NoSoundServer&) = delete;
    NoSoundServer& operator=(const NoSoundServer&) = delete;

private:
    void save(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The machine kept busy while it lives: a spinning process on every core but one, each ending
// with this process. Not on every core: a virtual machine whose every CPU spins is over its
// host's share, and the host then stops each of its CPUs for up to 100 ms at a time (a pinned
// FIFO-99 thread wakes that late), which no sound server's real-time thread survives. A desktop
// with all cores busy still runs its real-time threads at once, as it does here with one core
// left.
class CpuLoad {
public:
    CpuLoad() {
        const unsigned cores = std::thread::hardware_concurrency();
        const unsigned n = cores > 1 ? cores - 1 : 1;
        for (unsigned i = 0; i < n; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~CpuLoad() {
        for (pid_t p : pids_) ::kill(p, SIGKILL);
        for (pid_t p : pids_) ::waitpid(p, nullptr, 0);
    }
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;
    std::size_t processes() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

// Runs a program (no shell) and gives its standard output; empty on failure.
inline std::string run_program(std::vector<std::string> argv, int* status = nullptr) {
    int out[2];
    if (::pipe(out) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    std::string text;
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
        int st = 0;
        ::waitpid(pid, &st, 0);
        if (status) *status = st;
    }
    ::close(out[0]);
    return text;
}

inline std::string pactl(std::vector<std::string> args) {
    args.insert(args.begin(), "pactl");
    return run_program(std::move(args));
}

// A tone player process (tests/tools/tone_player.cpp) in its own process group.
class TonePlayer {
public:
    explicit TonePlayer(std::vector<std::string> args) {
        args.insert(args.begin(), TONE_PLAYER_PATH);
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &fa, &attr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        ::close(out[1]);
        out_ = out[0];
    }
    ~TonePlayer() { stop(); }
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    pid_t pid() const { return pid_; }
    std::string app_id() const { return "app:" + std::to_string(pid_); }

    // Waits until `streams` streams have been opened (by the player and its child).
    bool wait_playing(int streams = 1, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::size_t count = 0, at = 0;
            while ((at = output_.find("playing ", at)) != std::string::npos) ++count, ++at;
            if (static_cast<int>(count) >= streams) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return false;
            output_.append(buf, static_cast<std::size_t>(n));
        }
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (out_ >= 0) {
            ::close(out_);
            out_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

struct Recorded {
    Result<void> result;
    std::uint64_t frames = 0;
    std::uint64_t rate = 0;
    WavFile wav;
    double ran = 0;  // seconds from asking for the recording to setting its stop flag
};

// Runs the level monitor on a source until its meter shows sound (at most 5 s), and then for
// `listen_after` more (as a user listens to the meter before pressing start), then stops it,
// as the page does before a take: an idle null sink renders up to its 2 s latency ahead, so the
// first sound of a new reader can take that long to come. The monitor's stream is handed over
// to the recording that follows.
inline bool monitor_until_sound(const std::string& id, const std::string& kind,
                                std::chrono::milliseconds listen_after = std::chrono::milliseconds(0)) {
    MonitorRequest request{id, kind, std::make_shared<std::atomic<bool>>(false), std::make_shared<LevelState>()};
    auto levels = request.levels;
    auto stop = request.stop_flag;
    std::thread t([request] { (void)level_monitor_thread(audio::system_audio_platform(), request); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool heard = false;
    while (!heard && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        heard = levels->read().peak_l > 0.1f;
    }
    if (heard) std::this_thread::sleep_for(listen_after);
    stop->store(true);
    t.join();
    return heard;
}

// Records `duration` from a source with the recording thread, then stops it; first monitors
// the source until it sounds, unless told otherwise.
inline Recorded record_for(const std::string& id, const std::string& kind, std::chrono::milliseconds duration,
                           const std::filesystem::path& path, bool monitor_first = true) {
    if (monitor_first) {
        EXPECT_TRUE(monitor_until_sound(id, kind)) << "the monitor never heard " << id;
    }
    RecordingCells cells;
    auto levels = std::make_shared<LevelState>();
    Result<void> result;
    const auto asked = std::chrono::steady_clock::now();
    std::thread t([&] {
        result = recording_thread(audio::system_audio_platform(), {id, kind, path, cells, levels, asked});
    });
    std::this_thread::sleep_until(asked + duration);
    cells.stop_flag->store(true);
    const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    t.join();
    return Recorded{result, cells.frames->load(), cells.rate->load(), read_wav(path), ran};
}

// A part of one channel, in seconds.
inline std::vector<double> window(const WavFile& w, double from, double to, std::uint16_t c = 0) {
    auto x = w.channel(c);
    const auto a = std::min(x.size(), static_cast<std::size_t>(from * w.sample_rate));
    const auto b = std::min(x.size(), static_cast<std::size_t>(to * w.sample_rate));
    return std::vector<double>(x.begin() + static_cast<std::ptrdiff_t>(a), x.begin() + static_cast<std::ptrdiff_t>(b));
}

}  // namespace rec::testing
