// Plays a sine tone into a PulseAudio sink as its own client, for tests.
//
//   tone_player --sink NAME --name CLIENT [--freq HZ] [--amp A] [--seconds S]
//               [--delay-ms D] [--reopen-after-ms R --gap-ms G] [--latency-ms L]
//               [--child-freq HZ [--child-seconds S] [--child-delay-ms D] [--child-latency-ms L]
//                [--child-waits-signal 1]]
//
// --delay-ms waits before the stream opens; --reopen-after-ms closes the stream after that
// long and opens a new one after --gap-ms; --latency-ms is the stream's buffer (200 ms unless
// given; desktop players keep about 2 s). --child-freq starts a child process of this same
// executable that plays the other frequency alongside; with --child-waits-signal the child
// waits for SIGUSR1 (sent to the process group: the parent ignores it) before its delay, so
// a test can start a marker tone at a moment of its choosing. Prints "playing PID" each time
// a stream has been opened, and "done" at the end. SIGTERM ends it.
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

struct Options {
    std::string sink, name = "tone_player";
    double freq = 440, amp = 0.5, seconds = 5, child_freq = 0, child_seconds = 0;
    long delay_ms = 0, reopen_after_ms = 0, gap_ms = 0, latency_ms = 200;
    long child_delay_ms = 0, child_latency_ms = 200;
    bool child_waits_signal = false, wait_signal = false;
};

constexpr int rate = 48000;

// Plays `ms` milliseconds (or the rest of the run) of the tone; false on a failure.
bool play(const Options& o, double& phase, long ms) {
    pa_sample_spec spec{PA_SAMPLE_S16LE, rate, 2};
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(o.latency_ms) * 1000, &spec));
    int error = 0;
    pa_simple* s = pa_simple_new(nullptr, o.name.c_str(), PA_STREAM_PLAYBACK, o.sink.c_str(), "tone", &spec,
                                 nullptr, &attr, &error);
    if (!s) {
        std::fprintf(stderr, "tone_player: %s\n", pa_strerror(error));
        return false;
    }
    std::printf("playing %d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    const long blocks = ms / 10;
    std::vector<std::int16_t> block(rate / 100 * 2);
    const double step = 2 * M_PI * o.freq / rate;
    for (long b = 0; b < blocks; ++b) {
        for (std::size_t i = 0; i < block.size(); i += 2) {
            const auto v = static_cast<std::int16_t>(std::lround(o.amp * 32767 * std::sin(phase)));
            block[i] = block[i + 1] = v;
            phase += step;
        }
        phase = std::fmod(phase, 2 * M_PI);
        if (pa_simple_write(s, block.data(), block.size() * 2, &error) < 0) {
            std::fprintf(stderr, "tone_player: %s\n", pa_strerror(error));
            pa_simple_free(s);
            return false;
        }
    }
    pa_simple_drain(s, &error);
    pa_simple_free(s);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--sink") o.sink = v;
        else if (k == "--name") o.name = v;
        else if (k == "--freq") o.freq = std::atof(v.c_str());
        else if (k == "--amp") o.amp = std::atof(v.c_str());
        else if (k == "--seconds") o.seconds = std::atof(v.c_str());
        else if (k == "--delay-ms") o.delay_ms = std::atol(v.c_str());
        else if (k == "--reopen-after-ms") o.reopen_after_ms = std::atol(v.c_str());
        else if (k == "--gap-ms") o.gap_ms = std::atol(v.c_str());
        else if (k == "--child-freq") o.child_freq = std::atof(v.c_str());
        else if (k == "--latency-ms") o.latency_ms = std::atol(v.c_str());
        else if (k == "--child-seconds") o.child_seconds = std::atof(v.c_str());
        else if (k == "--child-delay-ms") o.child_delay_ms = std::atol(v.c_str());
        else if (k == "--child-latency-ms") o.child_latency_ms = std::atol(v.c_str());
        else if (k == "--child-waits-signal") o.child_waits_signal = std::atoi(v.c_str()) != 0;
        else if (k == "--wait-signal") o.wait_signal = std::atoi(v.c_str()) != 0;
        else {
            std::fprintf(stderr, "tone_player: unknown option %s\n", k.c_str());
            return 2;
        }
    }
    if (o.sink.empty()) {
        std::fprintf(stderr, "tone_player: --sink is needed\n");
        return 2;
    }
    // SIGUSR1 is blocked here and inherited so: a waiting child takes it with sigwait, the
    // parent never sees it.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    pid_t child = -1;
    if (o.child_freq > 0) {
        child = ::fork();
        if (child == 0) {
            const std::string freq = std::to_string(o.child_freq);
            const std::string secs = std::to_string(o.child_seconds > 0 ? o.child_seconds : o.seconds);
            const std::string name = o.name + "-child";
            ::execl("/proc/self/exe", argv[0], "--sink", o.sink.c_str(), "--name", name.c_str(), "--freq",
                    freq.c_str(), "--amp", std::to_string(o.amp).c_str(), "--seconds", secs.c_str(), "--delay-ms",
                    std::to_string(o.child_delay_ms).c_str(), "--latency-ms",
                    std::to_string(o.child_latency_ms).c_str(), "--wait-signal", o.child_waits_signal ? "1" : "0",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    if (o.wait_signal) {
        int sig = 0;
        sigwait(&usr1, &sig);
    }
    if (o.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.delay_ms));
    double phase = 0;
    const long total = static_cast<long>(o.seconds * 1000);
    bool ok;
    if (o.reopen_after_ms > 0) {
        ok = play(o, phase, o.reopen_after_ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(o.gap_ms));
        ok = ok && play(o, phase, total - o.reopen_after_ms - o.gap_ms);
    } else {
        ok = play(o, phase, total);
    }
    if (child > 0) ::waitpid(child, nullptr, 0);
    std::printf("done\n");
    return ok ? 0 : 1;
}
