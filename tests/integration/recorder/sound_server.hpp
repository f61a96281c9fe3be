#pragma once
// Helpers of the recording tests against the private sound server of scripts/test-env/pulse.sh:
// whether it runs, a tone played by a separate client, and a reader of WAV headers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace rec::testing {

// Runs a program to its end with its output discarded; its exit code, -1 when it did not start.
inline int run_quietly(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True when the server answers. When the test scripts started it (RECORDER_TEST_PULSE=1) and it
// does not, the test fails; without the scripts it is skipped.
#define REQUIRE_SOUND_SERVER()                                                                      \
    do {                                                                                            \
        const bool demanded = std::getenv("RECORDER_TEST_PULSE") != nullptr;                       \
        if (::rec::testing::run_quietly({"pactl", "info"}) != 0) {                                  \
            if (demanded) FAIL() << "the test scripts started a sound server, but it does not answer"; \
            GTEST_SKIP() << "no sound server (source scripts/test-env/pulse.sh and call pulse_start)"; \
        }                                                                                           \
    } while (0)

// A sine tone played into a sink by pacat, fed from this process.
class Tone {
public:
    Tone(const std::string& sink, double freq, double amplitude) {
        ::signal(SIGPIPE, SIG_IGN);  // a player that ended only ends the writing
        int fds[2];
        if (pipe(fds) != 0) return;
        std::vector<std::string> argv = {"pacat", "--playback", "-d", sink, "--rate=48000", "--channels=2",
                                         "--format=s16le", "--latency-msec=10", "--client-name=ToneApp",
                                         "--property=application.name=ToneApp"};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        posix_spawnp(&pid_, "pacat", &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
        fd_ = fds[1];
        writer_ = std::thread([this, freq, amplitude] {
            std::vector<std::int16_t> block(2 * 480);
            for (std::uint64_t n = 0; !stop_; ) {
                for (std::size_t i = 0; i < 480; ++i, ++n) {
                    const auto v = static_cast<std::int16_t>(std::lround(
                        amplitude * 32767 * std::sin(2 * M_PI * freq * static_cast<double>(n) / 48000)));
                    block[2 * i] = block[2 * i + 1] = v;
                }
                if (::write(fd_, block.data(), block.size() * 2) < 0) break;  // pacat paces the writes
            }
        });
    }
    ~Tone() {
        stop_ = true;
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        if (writer_.joinable()) writer_.join();
        if (fd_ >= 0) ::close(fd_);
        int status = 0;
        if (pid_ > 0) waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread writer_;
};

// The sizes of a canonical WAV file as its header states them and as the file is.
struct WavFacts {
    bool riff = false;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t block_align = 0;
    std::uint32_t riff_size = 0;
    std::uint32_t data_size = 0;
    std::uint64_t file_size = 0;
    double header_secs() const { return rate ? double(data_size) / block_align / rate : 0; }
    double file_secs() const { return rate ? double(file_size - 44) / block_align / rate : 0; }
};

inline WavFacts read_wav_facts(const std::filesystem::path& path) {
    WavFacts f;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> h(44);
    if (!in.read(h.data(), 44)) return f;
    auto u16 = [&](int at) { return std::uint16_t(std::uint8_t(h[at]) | std::uint8_t(h[at + 1]) << 8); };
    auto u32 = [&](int at) { return std::uint32_t(u16(at) | std::uint32_t(u16(at + 2)) << 16); };
    f.riff = std::string(h.data(), 4) == "RIFF" && std::string(h.data() + 8, 8) == "WAVEfmt " &&
             std::string(h.data() + 36, 4) == "data";
    f.channels = u16(22);
    f.rate = u32(24);
    f.block_align = u16(32);
    f.riff_size = u32(4);
    f.data_size = u32(40);
    f.file_size = std::filesystem::file_size(path);
    return f;
}

}  // namespace rec::testing
