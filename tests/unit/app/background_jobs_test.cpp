/*
 * Drives the job runner through starts, refusals, failures and the wait at exit. A start first
 * tests for conflicting marks on the same id, then marks the job, runs its optional check and
 * hands the body to a thread. The body returns a report that runs once the mark is gone, and a
 * throwing body goes to the crash handler instead. Gates and promises hold jobs at a known point,
 * so most tests need no timed waits; a gate must be opened before waiting for jobs that exit
 * awaits.
 */
#include "app/background_jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/texts.hpp"

namespace rec {
namespace {

using namespace std::chrono_literals;

std::string outcome(const Result<void, std::string>& r) { return r.ok() ? "ok" : r.error(); }

// A job that runs until its gate opens.
struct Gate {
    std::promise<void> open;
    // A shared future lets several jobs wait for the same opening. The promise can be set only
    // once, so each round needs a new gate.
    std::shared_future<void> opened = open.get_future().share();
    JobLaunch launch(JobKind kind, const std::string& id, bool awaited = true) const {
        JobLaunch l;
        l.kind = kind;
        l.id = id;
        // The body keeps its own copy of the future, so a job that exit does not wait for can
        // outlive the gate object.
        l.body = [opened = opened]() -> JobReport {
            opened.wait();
            return {};
        };
        l.not_started = "no thread";
        l.awaited_at_exit = awaited;
        return l;
    }
};

// The body ends at once with an empty report; tests replace the fields they care about.
JobLaunch quick(JobKind kind, const std::string& id) {
    JobLaunch l;
    l.kind = kind;
    l.id = id;
    l.body = [] { return JobReport{}; };
    l.not_started = "no thread";
    return l;
}

TEST(BackgroundJobs, StartsRefuseWithTheRunningJobInOrder) {
    const std::string finishing = texts::busy_finishing, recognizing = texts::busy_recognizing,
                      editing = texts::busy_editing;
    // Each row sets the marks held for id "a" and the answers expected from a further editing
    // start and then a recognition start.
    struct Case {
        bool fin, rec, edit;
        std::string edit_job, recognition;
    };
    const Case cases[] = {
        {false, false, false, "ok", "ok"},
        {true, false, true, finishing, finishing},  // finishing is tested first
        {true, true, true, finishing, finishing},
        {false, true, true, recognizing, recognizing},
        {false, false, true, editing, "ok"},  // recognition ignores the editing mark
        {false, true, false, recognizing, recognizing},
    };
    for (const auto& c : cases) {
        auto jobs = BackgroundJobs::create();
        Gate gate;
        // Planted in the order in which none refuses the next.
        if (c.edit) { ASSERT_TRUE(jobs->start(gate.launch(JobKind::editing, "a"))); }
        // Recognition can follow editing but not the other way round, and finishing can follow
        // both, so editing, recognition, finishing is the order that plants all three.
        if (c.rec) { ASSERT_TRUE(jobs->start(gate.launch(JobKind::recognition, "a"))); }
        if (c.fin) { ASSERT_TRUE(jobs->start(gate.launch(JobKind::finishing, "a"))); }
        // In the first row this start succeeds and leaves an editing mark of its own, yet the
        // recognition start after it still answers ok.
        EXPECT_EQ(outcome(jobs->start(gate.launch(JobKind::editing, "a"))), c.edit_job) << c.fin << c.rec << c.edit;
        EXPECT_EQ(outcome(jobs->start(gate.launch(JobKind::recognition, "a"))), c.recognition)
            << c.fin << c.rec << c.edit;
        // Another recording and finishing are never refused; ids compare as exact bytes.
        EXPECT_TRUE(jobs->start(gate.launch(JobKind::editing, "A")));
        EXPECT_TRUE(jobs->start(gate.launch(JobKind::finishing, "b")));
        // These jobs are awaited at exit, so the wait below would never return with the gate shut.
        gate.open.set_value();
        jobs->wait_for_jobs();
    }
}

TEST(BackgroundJobs, ConcurrentStartsForOneIdLetExactlyOneIn) {
    for (int round = 0; round < 20; ++round) {
        auto jobs = BackgroundJobs::create();
        Gate gate;
        std::atomic<int> admitted{0};
        std::promise<void> go;
        std::shared_future<void> started = go.get_future().share();
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                // All eight threads are held here and released together, which makes their starts
                // overlap as much as possible.
                started.wait();
                if (jobs->start(gate.launch(JobKind::recognition, "same"))) ++admitted;
            });
        go.set_value();
        for (auto& t : threads) t.join();
        // The gate is still shut, so the winner keeps its mark until all threads have tried; a job
        // that ended early could let in a second one.
        EXPECT_EQ(admitted, 1);
        gate.open.set_value();
        jobs->wait_for_jobs();
    }
}

TEST(BackgroundJobs, TheMarkIsGoneBeforeTheFinalReportAndExitWaitsForIt) {
    auto jobs = BackgroundJobs::create();
    std::promise<void> body_may_end;
    std::promise<bool> marked_at_report;
    JobLaunch l = quick(JobKind::editing, "song");
    l.body = [&, may_end = body_may_end.get_future().share()]() -> JobReport {
        may_end.wait();
        // The report looks the mark up at the moment it runs, which is how the test learns whether
        // the mark was removed first.
        return [&] { marked_at_report.set_value(jobs->is_marked(JobKind::editing, "song")); };
    };
    ASSERT_TRUE(jobs->start(l));
    EXPECT_TRUE(jobs->is_marked(JobKind::editing, "song"));
    EXPECT_FALSE(jobs->is_marked(JobKind::recognition, "song"));

    auto exit = std::async(std::launch::async, [&] { jobs->wait_for_jobs(); });
    // A timeout is the wanted result: the body is still held, so the wait must not have returned.
    EXPECT_EQ(exit.wait_for(100ms), std::future_status::timeout);
    body_may_end.set_value();
    EXPECT_EQ(exit.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(marked_at_report.get_future().get());
    EXPECT_FALSE(jobs->is_marked(JobKind::editing, "song"));
    jobs->wait_for_jobs();  // a second run finds nothing to do
}

TEST(BackgroundJobs, ExitDoesNotWaitForJobsThatWriteNothing) {
    auto jobs = BackgroundJobs::create();
    Gate gate;
    // The last argument clears awaited_at_exit, so the wait returns although this job is still
    // held at the gate.
    ASSERT_TRUE(jobs->start(gate.launch(JobKind::recognition, "song", false)));
    auto exit = std::async(std::launch::async, [&] { jobs->wait_for_jobs(); });
    EXPECT_EQ(exit.wait_for(10s), std::future_status::ready);
    // Lets the waiting thread end; nothing else would release it.
    gate.open.set_value();
}

TEST(BackgroundJobs, ALaunchThatThrowsAfterTheMarkLeavesNoMark) {
    struct Case {
        const char* what;
        bool check_throws, check_refuses, spawn_throws;
        std::string answer;  // "throws" when the exception reaches the caller
    };
    const Case cases[] = {
        {"the check throws", true, false, false, "throws"},
        {"the check refuses", false, true, false, "文件不存在"},
        {"no thread to be had", false, false, true, "no thread"},
    };
    for (const auto& c : cases) {
        // The spawner is passed in, so a case can fail at the point where the thread would be
        // made, after the check has passed.
        auto jobs = BackgroundJobs::create([&](std::function<void()> work) {
            if (c.spawn_throws) throw std::bad_alloc();
            BackgroundJobs::detached_thread(std::move(work));
        });
        bool body_ran = false;
        JobLaunch l = quick(JobKind::editing, "song");
        l.check = [&]() -> Result<void, std::string> {
            if (c.check_throws) throw std::bad_alloc();
            if (c.check_refuses) return std::string("文件不存在");
            return {};
        };
        l.body = [&] {
            body_ran = true;
            return JobReport{};
        };
        std::string answer;
        // An exception from the check reaches the caller, while a failed spawn is turned into the
        // not_started text.
        try {
            answer = outcome(jobs->start(l));
        } catch (const std::bad_alloc&) {
            answer = "throws";
        }
        EXPECT_EQ(answer, c.answer) << c.what;
        EXPECT_FALSE(jobs->is_marked(JobKind::editing, "song")) << c.what;
        EXPECT_FALSE(body_ran) << c.what;
        jobs->wait_for_jobs();  // nothing counted as live
        // The same id can start again, which a leftover mark would refuse. The spawn case is left
        // out because its spawner would throw once more.
        if (!c.spawn_throws) { EXPECT_TRUE(jobs->start(quick(JobKind::editing, "song"))) << c.what; }
    }
}

TEST(BackgroundJobs, WithoutAThreadAJobWithoutRefusalTextRunsHere) {
    auto jobs = BackgroundJobs::create([](std::function<void()>) { throw std::system_error(EAGAIN, std::generic_category()); });
    bool marked_in_body = false, reported = false;
    JobLaunch l = quick(JobKind::finishing, "rec");
    // With no refusal text, a failed spawn makes start run the body and its report on the calling
    // thread, so the plain bool locals can be read as soon as start returns.
    l.not_started = nullptr;
    l.body = [&]() -> JobReport {
        marked_in_body = jobs->is_marked(JobKind::finishing, "rec");
        return [&] { reported = !jobs->is_marked(JobKind::finishing, "rec"); };
    };
    ASSERT_TRUE(jobs->start(l));
    EXPECT_TRUE(marked_in_body);
    EXPECT_TRUE(reported);
    jobs->wait_for_jobs();
}

TEST(BackgroundJobs, ABodyThatThrowsIsReportedAsACrashAfterTheMarkIsGone) {
    auto jobs = BackgroundJobs::create();
    // Carries the text and the state of the mark out of the job's thread; waiting on it also keeps
    // the captured locals alive until the handler has run.
    std::promise<std::pair<std::optional<std::string>, bool>> crash;
    JobLaunch l = quick(JobKind::recognition, "song");
    l.body = []() -> JobReport { throw std::runtime_error("boom"); };
    l.on_crash = [&](const std::optional<std::string>& text) {
        crash.set_value({text, jobs->is_marked(JobKind::recognition, "song")});
    };
    ASSERT_TRUE(jobs->start(l));
    auto [text, marked] = crash.get_future().get();
    EXPECT_EQ(text, "boom");
    EXPECT_FALSE(marked);
    jobs->wait_for_jobs();
}

}  // namespace
}  // namespace rec
