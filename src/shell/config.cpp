/*
 * Fills the shell's configuration from compile-time constants and the caller's asset table, on a
 * short-lived thread. Both threads share one job record on the caller's stack. It needs no lock,
 * because the caller reads it only after the join.
 */
#include "shell/config.hpp"

#include <pthread.h>

#include "common/fatal.hpp"
#include "shell/texts.hpp"

// Only the update test builds a program that claims another version.
#ifndef RECORDER_APP_VERSION
#define RECORDER_APP_VERSION "0.1.3"
#endif
#ifndef RECORDER_UPDATE_ENDPOINT
#define RECORDER_UPDATE_ENDPOINT "https://updates.quorvel.com/recorder/updates/latest.json"
#endif
#ifndef RECORDER_UPDATE_PUBKEY
#define RECORDER_UPDATE_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQUJCMDcxQ0VGQ0I0NDExNApSV1FVUWJUOHpuR3dxMzA1YU12MXd0L0VhTzdROHdIUkkxMmpVbVlNZFJFcEx1RHJlcDlzbTZSTQo="
#endif

namespace rec::shell {

ShellConfig generated_context(const AssetTable& assets) {
    ShellConfig c;
    c.product_name = "Quorvel_Music";
    c.version = RECORDER_APP_VERSION;
    c.identifier = "com.quorvel.recorder";
    c.description = "系统录音工具";
    c.package_name = "Quorvel_Recorder";

    c.window.label = "main";
    c.window.page = "/index.html";
    c.window.title = "Tamberlo音乐";
    c.window.width = 1000;
    c.window.height = 560;
    c.window.min_width = 840;
    c.window.min_height = 460;

    c.updater.endpoints = {RECORDER_UPDATE_ENDPOINT};
    c.updater.pubkey = RECORDER_UPDATE_PUBKEY;

    c.capability = &main_window_capability();
    // Copies the table's views, not the data behind them, which must outlive the configuration.
    c.assets = assets;
    c.script_hashes = {std::string(assets.script_hash)};
    return c;
}

namespace {

struct ConfigJob {
    const AssetTable* assets;
    ShellConfig result;
    bool failed = false;
};

void* config_thread(void* arg) {
    auto* job = static_cast<ConfigJob*>(arg);
    try {
        job->result = generated_context(*job->assets);
    } catch (...) {
        // An exception leaving the thread's start function would terminate the program, so it
        // becomes a flag for the caller.
        job->failed = true;
    }
    return nullptr;
}

}  // namespace

ShellConfig build_generated_context(const AssetTable& assets) {
    ConfigJob job{&assets, {}};
    pthread_attr_t attr;
    pthread_t thread;
    // Each step runs only if the one before succeeded, so no thread starts with the default stack
    // size.
    bool started = pthread_attr_init(&attr) == 0 &&
                   pthread_attr_setstacksize(&attr, 8u * 1024 * 1024) == 0 &&
                   pthread_create(&thread, &attr, config_thread, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!started) fatal_error(texts::kThreadStackFailed);
    pthread_join(thread, nullptr);
    if (job.failed) fatal_error(texts::kConfigThreadFailed);
    // A member of a local is not moved implicitly; without std::move the whole record would be
    // copied.
    return std::move(job.result);
}

}  // namespace rec::shell
