/*
 * Checks the two ways to hand work to Runtime: spawn puts a task on a worker, and spawn_blocking
 * runs a job apart from the workers and passes its outcome to a callback. The tests use promises
 * to wait for the other threads, and many waits are limited to five seconds so that a blocked
 * runtime shows as a failure. A pool of one worker makes such blocking certain to appear.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "common/runtime.hpp"

namespace rec {
namespace {

// Turns the callback into a plain return value. The callback may hold done by reference because
// get blocks until the outcome has been set.
JobOutcome<int> run_job(Runtime& rt, std::function<int()> job) {
    std::promise<JobOutcome<int>> done;
    auto fut = done.get_future();
    rt.spawn_blocking<int>(std::move(job), [&done](JobOutcome<int> out) { done.set_value(std::move(out)); });
    return fut.get();
}

// Index 0 of the outcome is the job's value and index 1 its failure. A standard exception adds its
// message, quoted and escaped; a thrown int has no message, so the text stops after "panicked".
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
    // The job comes in after the shutdown and does not run, but its callback must still be called,
    // or run_job would wait forever.
    auto out = run_job(rt, [] { return 1; });
    ASSERT_EQ(out.index(), 1u);
    EXPECT_EQ(std::get<1>(out).kind, JobFailure::Kind::Cancelled);
    EXPECT_NE(std::get<1>(out).describe().find("was cancelled"), std::string::npos);
}

TEST(Runtime, QuoteEscaped) {
    EXPECT_EQ(quote_escaped("boom"), "\"boom\"");
    EXPECT_EQ(quote_escaped("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(quote_escaped("l1\nl2\t\r"), "\"l1\\nl2\\t\\r\"");
    // The length of 4 keeps the zero byte in the string. Zero has its own short form, while the
    // other control characters are written as hex numbers in braces.
    EXPECT_EQ(quote_escaped(std::string("x\0\x01\x7f", 4)), "\"x\\0\\u{1}\\u{7f}\"");
    EXPECT_EQ(quote_escaped("中文"), "\"中文\"");
}

// Jobs that wait for each other finish only when the pool runs them at the same time.
TEST(Runtime, BlockingPoolGrowsForJobsInFlight) {
    Runtime rt(1);
    std::promise<void> first_started, second_started;
    auto f1 = first_started.get_future().share();
    auto f2 = second_started.get_future().share();
    std::promise<int> a, b;
    // Run one after the other, the first job would wait out its five seconds and return 0 instead
    // of 1.
    rt.spawn_blocking<int>(
        [&first_started, f2] {
            first_started.set_value();
            return f2.wait_for(std::chrono::seconds(5)) == std::future_status::ready ? 1 : 0;
        },
        [&a](JobOutcome<int> out) { a.set_value(std::get<0>(out)); });
    rt.spawn_blocking<int>(
        [&second_started, f1] {
            second_started.set_value();
            return f1.wait_for(std::chrono::seconds(5)) == std::future_status::ready ? 2 : 0;
        },
        [&b](JobOutcome<int> out) { b.set_value(std::get<0>(out)); });
    EXPECT_EQ(a.get_future().get(), 1);
    EXPECT_EQ(b.get_future().get(), 2);
}

// A task hands its job to the pool and returns: the only worker is free for the next task
// while the job still runs.
TEST(Runtime, WorkerIsFreeWhileItsJobRuns) {
    Runtime rt(1);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<int> job_done;
    rt.spawn([&] {
        rt.spawn_blocking<int>([released] { released.wait(); return 3; },
                               [&job_done](JobOutcome<int> out) { job_done.set_value(std::get<0>(out)); });
    });
    std::promise<void> second;
    rt.spawn([&second] { second.set_value(); });
    EXPECT_EQ(second.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    release.set_value();
    EXPECT_EQ(job_done.get_future().get(), 3);
}

TEST(Runtime, TaskIdsAreDistinct) {
    Runtime rt(1);
    const auto a = rt.spawn([] {});
    const auto b = rt.spawn([] {});
    EXPECT_NE(a, b);
}

// The last owner of the runtime may be a task on one of its own workers.
TEST(Runtime, LastOwnerDroppedOnAWorker) {
    auto rt = std::make_shared<Runtime>(2);
    std::promise<void> done;
    auto finished = done.get_future();
    // Taken before the move below empties rt, since spawn still has to be called on the object.
    Runtime* raw = rt.get();
    raw->spawn([owner = std::move(rt), &done]() mutable {
        // Destroys the runtime from inside one of its own workers, where a destructor that joined
        // every worker would be waiting for itself.
        owner.reset();
        done.set_value();
    });
    EXPECT_EQ(finished.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(Runtime, ExceptionInATaskDoesNotEndTheWorker) {
    Runtime rt(1);
    rt.spawn([] { throw std::runtime_error("task failure"); });
    std::promise<void> ran;
    // The throwing task had the only worker, so this one runs only if that worker survived.
    rt.spawn([&ran] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
}  // namespace rec
