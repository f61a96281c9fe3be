// A recording killed at any moment leaves a WAV file that parses and holds the audio up to the
// last rewrite of its sizes; one ended by SIGTERM is complete; one whose process stalls for a
// while loses nothing.
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "fakes/fake_app.hpp"
#include "pulse_support.hpp"

namespace rec {
namespace {

namespace fs = std::filesystem;

constexpr double kRewriteSecs = 96000.0 / 48000;  // the sizes are rewritten every 96,000 frames
constexpr double kPacketSecs = 0.05;              // slack for one packet and the kill's delay

// The audio a WAV file's header vouches for, and what the file holds.
double header_secs(const testing::WavFile& w) { return double(w.data_size) / (w.channels * 2) / w.sample_rate; }
double file_secs(const testing::WavFile& w) {
    return double(w.bytes.size() - w.header_size) / (w.channels * 2) / w.sample_rate;
}

struct ProbeRun {
    fs::path wav;
    double elapsed_at_signal = 0;
    bool done = false;
};

// Records test_sink with the probe; `on_elapsed` (elapsed seconds, probe pid) sees every report
// of the elapsed time and signals the probe as the test wants.
template <class OnElapsed>
ProbeRun run_probe(const fs::path& dir, OnElapsed&& on_elapsed) {
    ProbeRun run;
    int out[2];
    if (pipe(out) != 0) return run;
    std::string probe = RECORDING_PROBE, folder = dir.string(), device = "test_sink";
    char* argv[] = {probe.data(), folder.data(), device.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    char line[256];
    while (std::fgets(line, sizeof line, lines)) {
        std::string text(line);
        if (text.rfind("started ", 0) == 0) run.wav = dir / (text.substr(8, text.size() - 9) + ".wav");
        if (text.rfind("done", 0) == 0) run.done = true;
        if (text.rfind("elapsed ", 0) == 0) on_elapsed(std::stod(text.substr(8)), pid);
    }
    std::fclose(lines);
    int status = 0;
    waitpid(pid, &status, 0);
    return run;
}

// Records until the probe reports `secs`, then sends it `sig`.
ProbeRun record_then_signal(const fs::path& dir, double secs, int sig) {
    double at_signal = -1;
    auto run = run_probe(dir, [&](double elapsed, pid_t pid) {
        if (at_signal >= 0 || elapsed < secs) return;
        at_signal = elapsed;
        ::kill(pid, sig);
    });
    run.elapsed_at_signal = at_signal;
    return run;
}

TEST(CrashSafety, KilledRecordingKeepsAudioUpToTheLastRewrite) {
    REQUIRE_PULSE_SERVER();
    testing::TonePlayer tone({"--sink", "test_sink", "--name", "ToneApp", "--seconds", "60"});
    ASSERT_TRUE(tone.wait_playing());
    // Before any rewrite, just before the first one is due, just after it, and later.
    for (double at : {0.3, kRewriteSecs - 0.1, kRewriteSecs + 0.3, 2 * kRewriteSecs + 1.0}) {
        SCOPED_TRACE("killed at " + std::to_string(at) + " s");
        fakes::TempDir dir;
        auto run = record_then_signal(dir.path(), at, SIGKILL);
        ASSERT_FALSE(run.wav.empty());
        ASSERT_FALSE(run.done);
        const auto wav = testing::read_wav(run.wav);
        ASSERT_EQ(wav.header_size, 44u);  // the header parses
        EXPECT_EQ(wav.sample_rate, 48000u);
        EXPECT_EQ(wav.channels, 2u);
        // Both sizes stay 0 until the first rewrite.
        EXPECT_EQ(wav.riff_size, wav.data_size == 0 ? 0 : wav.data_size + 36);
        EXPECT_EQ(wav.data_size % 4, 0u);
        EXPECT_LE(header_secs(wav), file_secs(wav));
        EXPECT_GE(header_secs(wav), run.elapsed_at_signal - kRewriteSecs - kPacketSecs);
        EXPECT_EQ(header_secs(wav) >= kRewriteSecs, run.elapsed_at_signal >= kRewriteSecs + kPacketSecs);
    }
}

TEST(CrashSafety, TerminatedRecordingIsComplete) {
    REQUIRE_PULSE_SERVER();
    testing::TonePlayer tone({"--sink", "test_sink", "--name", "ToneApp", "--seconds", "60"});
    ASSERT_TRUE(tone.wait_playing());
    fakes::TempDir dir;
    auto run = record_then_signal(dir.path(), kRewriteSecs + 0.7, SIGTERM);
    ASSERT_TRUE(run.done);
    const auto wav = testing::read_wav(run.wav);
    ASSERT_TRUE(wav.valid);  // both sizes match the file
    EXPECT_GE(wav.seconds() + 1e-6, run.elapsed_at_signal);  // the same frame count, computed in two ways
    EXPECT_LT(wav.seconds(), run.elapsed_at_signal + 0.5);
}

// Stops every thread of process `pid` but PipeWire's real-time one ("recorder-rt") for
// `duration`, as a program whose threads stall while the real-time side keeps running; false
// when there is no such thread.
bool stall_all_but_the_realtime_thread(pid_t pid, std::chrono::milliseconds duration) {
    std::vector<pid_t> held;
    bool realtime = false;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "recorder-rt") {
            realtime = true;
            continue;
        }
        const pid_t tid = std::stoi(task.path().filename().string());
        if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) continue;
        ::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
        int status = 0;
        ::waitpid(tid, &status, __WALL);
        held.push_back(tid);
    }
    std::this_thread::sleep_for(duration);
    for (pid_t tid : held) ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    return realtime;
}

// A program stalled for 1.5 s finds all the sound of that time waiting when it runs again. On
// PulseAudio the server holds 2 s for each record stream, and the whole process is stopped
// (SIGSTOP). On PipeWire nobody keeps the sound of a client that does not run: the stream's
// real-time thread copies it into a ring of ours, and every other thread of the process stalls.
TEST(CrashSafety, StalledRecordingLosesNothing) {
    REQUIRE_PULSE_SERVER();
    testing::TonePlayer tone(
        {"--sink", "test_sink", "--name", "ToneApp", "--freq", "441", "--seconds", "60", "--latency-ms", "1000"});
    ASSERT_TRUE(tone.wait_playing());
    fakes::TempDir dir;
    using clock = std::chrono::steady_clock;
    double at_stop = -1;
    clock::time_point stopped, terminated;
    bool ended = false;
    auto run = run_probe(dir.path(), [&](double elapsed, pid_t pid) {
        if (at_stop < 0 && elapsed >= 1.0) {
            at_stop = elapsed;
            stopped = clock::now();
            if (testing::on_pipewire()) {
                EXPECT_TRUE(stall_all_but_the_realtime_thread(pid, std::chrono::milliseconds(1500)));
            } else {
                ::kill(pid, SIGSTOP);
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                ::kill(pid, SIGCONT);
            }
        } else if (at_stop >= 0 && !ended && clock::now() - stopped >= std::chrono::milliseconds(3000)) {
            terminated = clock::now();
            ::kill(pid, SIGTERM);
            ended = true;
        }
    });
    ASSERT_TRUE(run.done);
    const auto wav = testing::read_wav(run.wav);
    ASSERT_TRUE(wav.valid);
    // From the stop on, the file grew by the time that passed (less what was still on its way
    // when the recording ended).
    const double ran = std::chrono::duration<double>(terminated - stopped).count();
    EXPECT_NEAR(wav.seconds() - at_stop, ran - 0.05, 0.15);
    auto x = wav.channel(0);
    const auto first = std::find_if(x.begin(), x.end(), [](double v) { return std::fabs(v) > 0.1; });
    ASSERT_NE(first, x.end());
    x.erase(x.begin(), first);
    EXPECT_EQ(testing::sine_breaks(x, 441, wav.sample_rate), std::vector<double>{}) << "seconds after the tone starts";
}

}  // namespace
}  // namespace rec
