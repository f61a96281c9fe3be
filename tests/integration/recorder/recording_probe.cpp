// A test-only program that records through the core as the program does: it starts a recording
// of an output device into a folder, prints the elapsed seconds every 20 ms and, on SIGTERM or
// SIGINT, runs the exit handling and prints "done".
//   recording_probe RECORDINGS_DIR DEVICE_ID
#include <signal.h>

#include <cstdio>
#include <ctime>

#include "commands/recording_commands.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: recording_probe RECORDINGS_DIR DEVICE_ID\n");
        return 2;
    }
    // The signals are taken by sigtimedwait below, never by a handler on some other thread.
    sigset_t exit_signals;
    sigemptyset(&exit_signals);
    sigaddset(&exit_signals, SIGTERM);
    sigaddset(&exit_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &exit_signals, nullptr);

    rec::AppState state;
    state.recordings_dir = argv[1];
    state.settings_path = state.recordings_dir / "settings.json";
    state.key_dir = state.recordings_dir / "keys";
    state.recorder = rec::Recorder::create();
    auto started = rec::start_recording_job(state, argv[2], "probe", "output", "wav");
    if (!started) {
        std::printf("error %s\n", started.error().c_str());
        return 1;
    }
    std::printf("started %s\n", started->recording_id->c_str());
    std::fflush(stdout);
    const timespec every{0, 20 * 1000 * 1000};
    for (;;) {
        if (sigtimedwait(&exit_signals, nullptr, &every) > 0) {
            rec::on_app_exit(state);
            std::printf("done\n");
            return 0;
        }
        std::printf("elapsed %.6f\n", state.recorder->status().elapsed_secs);
        std::fflush(stdout);
    }
}
