#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "common/runtime.hpp"

namespace rec {
namespace {

JobOutcome<int> run_job(Runtime& rt, std::function<int()> job) {
    std::promise<JobOutcome<int>> done;
    auto fut = done.get_future();
    rt.spawn_blocking<int>(std::move(job), [&done](JobOutcome<int> out) { done.set_value(std::move(out)); });
    return fut.get();
}

TEST(Runtime, JobOutcomes) {
    Runtime rt(2);
    auto ok = run_job(rt, [] { return 7; });
    ASSERT_EQ(ok.index(), 0u);
    EXPECT_EQ(std::get<0>(ok), 7);

    auto boom = run_job(rt, []() -> int { throw std::runtime_error("bo\"om"); });
    ASSERT_EQ(boom.index(), 1u);
    const auto& failure = std::get<1>(boom);
    EXPECT_EQ(failure.describe(), "task " + std::to_string(failure.task_id) + " panicked with message \"bo\\\"om\"");

    auto silent = run_job(rt, []() -> int { throw 42; });
    ASSERT_EQ(silent.index(), 1u);
    EXPECT_EQ(std::get<1>(silent).describe(), "task " + std::to_string(std::get<1>(silent).task_id) + " panicked");
}

TEST(Runtime, JobsQueuedAtShutdownAreCancelled) {
    Runtime rt(1);
    rt.shutdown();
    auto out = run_job(rt, [] { return 1; });
    ASSERT_EQ(out.index(), 1u);
    EXPECT_EQ(std::get<1>(out).kind, JobFailure::Kind::Cancelled);
    EXPECT_NE(std::get<1>(out).describe().find("was cancelled"), std::string::npos);
}

}  // namespace
}  // namespace rec
