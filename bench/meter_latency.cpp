// How soon the level meter shows a tone: the time from a tone's onset at the sink to a left
// peak above -20 dB (0.1) in get_recorder_status, over 20 onsets (median and worst), with the
// level monitor on the sink (as the page runs it before a take) and during a recording of it.
// Should stay within 100 ms; the page's own poll, every 100 ms, comes on top.
// Needs a sound server with the test sink (see README: Benchmarks).
#include <benchmark/benchmark.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "commands/recorder_commands.hpp"
#include "commands/recording_commands.hpp"
#include "fakes/test_state.hpp"

namespace {

using namespace rec;
using clock_type = std::chrono::steady_clock;

constexpr int rate = 48000, onsets = 20;
constexpr int tone_ms = 400, silence_ms = 600, block_ms = 10;

// Plays onsets of a 0.5 sine into test_sink in one stream. The sink plays that stream at a steady
// rate, so onset k is heard a fixed time after the stream's first frame; that time is estimated
// from every write (the stream's latency after the write, less what was written), the median of
// them, since one reading of the latency is off by up to a processing block.
class OnsetPlayer {
public:
    OnsetPlayer() {
        pa_sample_spec spec{PA_SAMPLE_S16LE, rate, 2};
        pa_buffer_attr attr;
        attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(1'000'000, &spec));  // no gap on a loaded machine
        int error = 0;
        stream_ = pa_simple_new(nullptr, "MeterBench", PA_STREAM_PLAYBACK, "test_sink", "onsets", &spec, nullptr,
                                &attr, &error);
        if (stream_) thread_ = std::thread([this] { play(); });
    }
    ~OnsetPlayer() {
        finish();
        if (stream_) pa_simple_free(stream_);
    }
    bool ok() const { return stream_ != nullptr; }
    void finish() {
        if (thread_.joinable()) thread_.join();
    }
    // When onset k was heard at the sink; after finish().
    clock_type::time_point onset(int k) {
        std::nth_element(first_heard_.begin(), first_heard_.begin() + first_heard_.size() / 2, first_heard_.end());
        return first_heard_[first_heard_.size() / 2] + std::chrono::milliseconds(silence_ms + k * (tone_ms + silence_ms));
    }

private:
    void play() {
        std::vector<std::int16_t> block(rate / 1000 * block_ms * 2);
        const int period = (tone_ms + silence_ms) / block_ms, lead = silence_ms / block_ms;
        double phase = 0;
        int error = 0;
        for (int b = 0; b < lead + period * onsets; ++b) {
            const bool tone = b >= lead && (b - lead) % period < tone_ms / block_ms;
            for (std::size_t i = 0; i < block.size(); i += 2) {
                block[i] = block[i + 1] = tone ? static_cast<std::int16_t>(std::lround(0.5 * 32767 * std::sin(phase))) : 0;
                phase = std::fmod(phase + 2 * M_PI * 441 / rate, 2 * M_PI);
            }
            if (pa_simple_write(stream_, block.data(), block.size() * 2, &error) < 0) return;
            const pa_usec_t latency = pa_simple_get_latency(stream_, &error);
            if (b >= lead / 2)  // once the stream runs steadily
                first_heard_.push_back(clock_type::now() + std::chrono::microseconds(latency) -
                                       std::chrono::milliseconds((b + 1) * block_ms));
        }
        pa_simple_drain(stream_, &error);
    }

    pa_simple* stream_ = nullptr;
    std::vector<clock_type::time_point> first_heard_;
    std::thread thread_;
};

// Polls the status every millisecond and gives the delay of every onset in milliseconds: the
// first poll above -20 dB after the meter had fallen below it again.
std::vector<double> onset_delays(Recorder& recorder) {
    OnsetPlayer player;
    std::vector<double> delays;
    if (!player.ok()) return delays;
    std::vector<clock_type::time_point> shown;
    const auto give_up = clock_type::now() + std::chrono::milliseconds((onsets + 2) * (tone_ms + silence_ms));
    bool loud = true;  // wait for a quiet meter first
    while (shown.size() < onsets && clock_type::now() < give_up) {
        const bool now_loud = get_recorder_status(recorder).peak_l > 0.1f;
        if (now_loud && !loud) shown.push_back(clock_type::now());
        loud = now_loud;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    player.finish();
    for (std::size_t k = 0; k < shown.size(); ++k)
        delays.push_back(std::chrono::duration<double, std::milli>(shown[k] - player.onset(int(k))).count());
    return delays;
}

void report(benchmark::State& bench, std::vector<double> delays) {
    if (delays.size() != onsets) {
        bench.SkipWithError("the meter did not show every onset (is the test sound server running?)");
        return;
    }
    std::sort(delays.begin(), delays.end());
    bench.counters["median_ms"] = (delays[onsets / 2 - 1] + delays[onsets / 2]) / 2;
    bench.counters["worst_ms"] = delays.back();
}

void MeterDelayWithTheLevelMonitor(benchmark::State& bench) {
    for (auto _ : bench) {
        auto recorder = Recorder::create();
        if (auto r = start_level_monitor_job("test_sink", "output", recorder); !r) {
            bench.SkipWithError(("the level monitor did not start: " + r.error()).c_str());
            return;
        }
        auto delays = onset_delays(*recorder);
        stop_level_monitor_job(recorder);
        report(bench, std::move(delays));
    }
}

void MeterDelayWhileRecording(benchmark::State& bench) {
    for (auto _ : bench) {
        fakes::TestState ts;
        ts.state->recorder = Recorder::create();
        if (auto r = start_recording_job(*ts.state, "test_sink", "bench", "output", "wav"); !r) {
            bench.SkipWithError(("the recording did not start: " + r.error()).c_str());
            return;
        }
        auto delays = onset_delays(*ts.state->recorder);
        on_app_exit(*ts.state);
        report(bench, std::move(delays));
    }
}

}  // namespace

BENCHMARK(MeterDelayWithTheLevelMonitor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(MeterDelayWhileRecording)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
