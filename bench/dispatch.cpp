// The in-core round trip of a page command: invocation in, dispatcher, handler, JSON answer out.
#include <benchmark/benchmark.h>

#include "commands/dispatcher.hpp"
#include "fakes/fake_app.hpp"
#include "fakes/test_state.hpp"

namespace {

using namespace rec;

// Dispatches and counts the answer in place: the settings commands answer before returning.
void round_trip(benchmark::State& bench, const std::string& name, const json& payload) {
    fakes::FakeApp app(1);
    fakes::TestState ts;
    app.manage(ts.state);
    std::size_t bytes = 0;
    for (auto _ : bench) {
        Invocation inv = app.invocation(name, payload);
        inv.responder = std::make_shared<Responder>([&](std::string text) { bytes += text.size(); },
                                                    [](json) { std::abort(); });
        if (!dispatch_command(inv)) std::abort();
    }
    benchmark::DoNotOptimize(bytes);
}

void BM_GetRecordFormat(benchmark::State& bench) { round_trip(bench, "get_record_format", json::object()); }
// Loads, changes and saves settings.json each time (the file is written and synced).
void BM_SetRecordFormat(benchmark::State& bench) {
    round_trip(bench, "set_record_format", json{{"format", " MP3-320 "}});
}

}  // namespace

BENCHMARK(BM_GetRecordFormat);
BENCHMARK(BM_SetRecordFormat)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
