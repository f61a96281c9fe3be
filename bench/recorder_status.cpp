// The page's status poll, get_recorder_status, through the dispatcher while a recording runs:
// invocation in, reap and status, JSON answer out. With a sound server (PULSE_SERVER set) the
// recording is a real one of the default output device; without, a scripted capture thread.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "commands/dispatcher.hpp"
#include "fakes/fake_app.hpp"
#include "fakes/scripted_capture.hpp"
#include "fakes/test_state.hpp"
#include "commands/recording_commands.hpp"

namespace {

using namespace rec;

void BM_GetRecorderStatusWhileRecording(benchmark::State& bench) {
    fakes::FakeApp app(1);
    fakes::TestState ts;
    testing::ScriptedCapture fake;
    const bool real = std::getenv("PULSE_SERVER") != nullptr;
    ts.state->recorder = real ? Recorder::create() : Recorder::create(fake.bodies());
    app.manage(ts.state);
    auto started = start_recording_job(*ts.state, real ? "@DEFAULT_SINK@" : "sink", "bench", "output", "wav");
    if (!started) {
        bench.SkipWithError(("the recording did not start: " + started.error()).c_str());
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : bench) {
        Invocation inv = app.invocation("get_recorder_status", json::object());
        inv.responder = std::make_shared<Responder>([&](std::string text) { bytes += text.size(); },
                                                    [](json) { std::abort(); });
        if (!dispatch_command(inv)) std::abort();
    }
    benchmark::DoNotOptimize(bytes);
    bench.SetLabel(real ? "sound server" : "scripted capture");
    on_app_exit(*ts.state);
}

}  // namespace

BENCHMARK(BM_GetRecorderStatusWhileRecording)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
