#pragma once
// A scripted audio layer for unit tests: endpoints, sessions, formats, packets and process
// trees are set up by the test, any step can be made to fail, and latches let a test hold a
// capture thread at a chosen point instead of sleeping.
//
// Set the scripts up before a thread uses the fake; read the logs after it ended, or while
// it is held at a latch.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_layer.hpp"

namespace rec::fakes {

// A one-shot gate.
class Latch {
public:
    void open();
    bool is_open() const;
    void wait();
    bool wait_for(std::chrono::milliseconds timeout);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

struct FakePacket {
    std::uint32_t frames = 0;
    std::vector<std::uint8_t> bytes;  // frames × block align
    bool silent = false;
    bool null_data = false;

    static FakePacket float32(const std::vector<float>& samples, std::uint16_t channels);
    static FakePacket int16(const std::vector<std::int16_t>& samples, std::uint16_t channels);
    static FakePacket raw(std::vector<std::uint8_t> bytes, std::uint32_t frames);
    static FakePacket silence(std::uint32_t frames);  // the silent flag, data present
    static FakePacket hole(std::uint32_t frames);     // no data
};

// The steps of one capture client, for failure scripts.
enum class ClientStep {
    mix_format,
    initialize,
    capture_client,
    start,
    stop,
    next_packet_size,
    get_buffer,
    release_buffer,
};

// Everything about one capture client: its format, its packets, its failures and latches,
// and a log of what the capture code did with it.
struct ClientScript {
    audio::StreamFormat format;
    // Pass i of the capture loop finds the packets of passes[i]; later passes find none.
    std::vector<std::vector<FakePacket>> passes;
    // A step that fails, on its call number `after_calls` (0 = the first call).
    struct Failure {
        ClientStep step;
        std::string text;
        std::size_t after_calls = 0;
    };
    std::vector<Failure> failures;
    // Set when the loop has waited after the last scripted pass (ends the thread).
    std::shared_ptr<std::atomic<bool>> stop_when_done;
    // Sets the flag after the wait that ends pass `pass` (0-based), e.g. to pause mid-run.
    struct FlagAt {
        std::size_t pass;
        std::shared_ptr<std::atomic<bool>> flag;
        bool value = true;
    };
    std::vector<FlagAt> flags_at;
    // Called on the capture thread at the start of each wait, with the index of the pass that
    // just ended (a test can look at the file or the meter there).
    std::function<void(std::size_t pass)> on_wait;
    // Opened at the first next_packet_size call: the thread reached its loop.
    std::shared_ptr<Latch> reached_loop = std::make_shared<Latch>();
    // When set, initialize blocks until it is opened (keeps a thread in its set-up).
    std::shared_ptr<Latch> hold_in_setup;
    // When set, every wait between passes blocks until it is opened.
    std::shared_ptr<Latch> hold_in_wait;

    // Log.
    struct Log {
        std::vector<audio::StreamFormat> initialized_formats;
        std::vector<audio::StreamFlags> initialized_flags;
        std::vector<std::int64_t> buffer_durations;
        int starts = 0, stops = 0;
        std::size_t passes = 0;
        std::size_t packets_released = 0;
        std::uint64_t frames_released = 0;
        std::vector<std::chrono::steady_clock::time_point> delivered_waits;  // the moments asked for
        bool destroyed = false;
    };
    Log log() const;

    // Used by the fake.
    std::mutex mutex;
    Log log_;
    std::map<ClientStep, std::size_t> calls;
};

struct SessionScript {
    std::uint32_t pid = 0;
    std::string display_name;
    bool active = true;
    bool system_sounds = false;
    std::optional<std::string> fail_get;  // getting the session itself fails
    std::optional<std::string> fail_system_sounds, fail_pid, fail_state, fail_display_name;
};

struct EndpointScript {
    std::string id;
    std::string name;
    std::optional<std::string> fail_item, fail_id, fail_name, fail_activate;
    std::shared_ptr<ClientScript> client = std::make_shared<ClientScript>();
    std::vector<SessionScript> sessions;
    std::optional<std::string> fail_sessions, fail_session_count;
};

struct FlowScript {
    std::vector<EndpointScript> endpoints;
    std::optional<std::string> default_id;  // none: the default lookup fails
    std::optional<std::string> fail_enumerate, fail_count;
};

struct LoopbackScript {
    std::optional<std::string> fail_start;
    bool completes = true;  // false: never completes (the caller's wait must end by itself)
    std::optional<std::string> fail_result;
    std::int32_t code = 0;
    std::string code_description;
    bool no_client = false;
    std::shared_ptr<ClientScript> client = std::make_shared<ClientScript>();
};

class FakeAudioSystem : public audio::AudioSystem {
public:
    static constexpr const char* not_found_text = "fake: no such endpoint";

    std::optional<std::string> fail_connect;
    std::optional<std::string> fail_open;
    FlowScript render, capture;
    std::map<std::uint32_t, LoopbackScript> loopback;  // by target pid; others fail to start

    Result<std::unique_ptr<audio::DeviceEnumerator>> create_enumerator() override;
    Result<std::unique_ptr<audio::LoopbackActivation>> activate_process_loopback(
        std::uint32_t pid) override;

    // Log.
    std::vector<std::uint32_t> activations() const;
    std::vector<std::pair<std::string, audio::Flow>> opened() const;

    FlowScript& flow(audio::Flow f) { return f == audio::Flow::render ? render : capture; }
    void note_open(const std::string& id, audio::Flow f);

private:
    mutable std::mutex mutex_;
    std::vector<std::uint32_t> activations_;
    std::vector<std::pair<std::string, audio::Flow>> opened_;
};

class FakeProcessInfo : public audio::ProcessInfo {
public:
    struct Process {
        std::optional<std::uint32_t> parent;
        std::optional<std::string> stem;
    };
    std::map<std::uint32_t, Process> processes;

    void add(std::uint32_t pid, std::optional<std::uint32_t> parent, std::optional<std::string> stem) {
        processes[pid] = Process{parent, std::move(stem)};
    }
    std::optional<std::uint32_t> parent_process_id(std::uint32_t pid) override;
    std::optional<std::string> process_exe_stem(std::uint32_t pid) override;
};

// A platform over the two fakes.
struct FakePlatform {
    std::shared_ptr<FakeAudioSystem> audio = std::make_shared<FakeAudioSystem>();
    std::shared_ptr<FakeProcessInfo> processes = std::make_shared<FakeProcessInfo>();
    audio::AudioPlatform platform() const { return {audio, processes}; }
};

// A capture client over a script, for tests that call the capture loop directly.
std::unique_ptr<audio::AudioClient> make_fake_client(std::shared_ptr<ClientScript> script);

}  // namespace rec::fakes
