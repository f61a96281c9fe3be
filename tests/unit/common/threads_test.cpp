/*
 * Exercises the building blocks for work across threads, namely a lock that remembers failures,
 * joinable threads, random tags, a one-shot responder and a registry keyed by type, together with
 * the error and result types they use. Thread tests hold a worker back with a promise and a shared
 * future, so that its state is known when it is checked and no sleep is needed. A join yields a
 * variant: index 0 holds the value, index 1 the failure.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <regex>

#include "common/error.hpp"
#include "common/guarded.hpp"
#include "common/invocation.hpp"
#include "common/random_tag.hpp"
#include "common/state_registry.hpp"
#include "common/thread.hpp"

namespace rec {
namespace {

TEST(Guarded, ExceptionWhileHeldPoisonsAndStaysPoisoned) {
    Guarded<int> cell(1);
    EXPECT_FALSE(cell.lock().poisoned());
    EXPECT_THROW(cell.with([](int& v, bool) {
        v = 2;
        throw std::runtime_error("fail inside");
    }),
                 std::runtime_error);
    // The throw must have released the lock while unwinding, or this second lock would wait for
    // ever. The write of 2 made before the throw is kept, not rolled back.
    auto l = cell.lock();
    EXPECT_TRUE(l.poisoned());
    EXPECT_EQ(*l, 2);  // still reachable: the caller decides what a poisoned value means
}

TEST(Guarded, ExceptionOutsideTheLockDoesNotPoison) {
    Guarded<int> cell(1);
    try {
        cell.with([](int& v, bool) { v = 3; });
        throw std::runtime_error("after release");
    } catch (const std::exception&) {
    }
    // A lock taken and released while an exception unwinds past it is not poisoned by it.
    struct Probe {
        Guarded<int>& c;
        ~Probe() { (void)c.lock(); }
    };
    try {
        // The destructor of p takes and releases the lock while "in flight" is unwinding. A guard
        // that merely asked at release whether any exception is active would poison the cell here;
        // what counts is whether one began while the lock was held.
        Probe p{cell};
        throw std::runtime_error("in flight");
    } catch (const std::exception&) {
    }
    EXPECT_FALSE(cell.lock().poisoned());
}

TEST(Guarded, PoisonedByAThreadThatFailedInside) {
    auto cell = make_cell<int>(0);
    // The lambda holds its own copy of cell, yet both copies reach the same guarded value, so the
    // poison is visible here after the join. Throwing a plain int shows that poisoning does not
    // depend on std::exception.
    auto h = JoinHandle<Unit>::spawn([cell] { cell->with([](int&, bool) { throw 7; }); });
    auto out = h.join();
    EXPECT_EQ(out.index(), 1u);
    EXPECT_TRUE(cell->lock().poisoned());
}

TEST(JoinHandle, OutcomesAndPanicTexts) {
    auto ok = JoinHandle<int>::spawn([] { return 5; });
    auto out = ok.join();
    ASSERT_EQ(out.index(), 0u);
    EXPECT_EQ(std::get<0>(out), 5);
    // Joining uses the handle up.
    EXPECT_FALSE(ok.valid());

    auto text = JoinHandle<Unit>::spawn([] { throw std::runtime_error("boom"); });
    auto p = text.join();
    ASSERT_EQ(p.index(), 1u);
    EXPECT_EQ(std::get<1>(p).message, "boom");

    auto silent = JoinHandle<Unit>::spawn([] { throw 42; });
    auto q = silent.join();
    ASSERT_EQ(q.index(), 1u);
    // An int carries no text, so the message is absent, not empty.
    EXPECT_FALSE(std::get<1>(q).message.has_value());

    JoinHandle<Unit> empty;
    EXPECT_TRUE(empty.is_finished());
    // Joining a handle that never had a thread gives the failure outcome and does not block or
    // throw.
    EXPECT_EQ(empty.join().index(), 1u);
}

TEST(JoinHandle, DroppingDetachesAndTheThreadRunsOn) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> done;
    auto finished = done.get_future();
    {
        // The worker keeps its own copy of the shared future but refers to done, a local of the
        // test. The wait on finished below is therefore also what keeps done alive until the
        // detached thread has set it.
        auto h = JoinHandle<Unit>::spawn([released, &done] {
            released.wait();
            done.set_value();
        });
        EXPECT_FALSE(h.is_finished());
    }  // dropped while running: no terminate
    // Released after the handle is gone, so the drop surely happened while the thread was still
    // waiting.
    release.set_value();
    EXPECT_EQ(finished.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(JoinHandle, IsFinishedNeverBlocks) {
    std::promise<void> release;
    auto released = release.get_future().share();
    auto h = JoinHandle<Unit>::spawn([released] { released.wait(); });
    // The worker cannot end before release is set on the next line, so false is certain here, and
    // an is_finished that waited for it would hang the test.
    EXPECT_FALSE(h.is_finished());
    release.set_value();
    (void)h.join();
}

TEST(RandomTag, Format) {
    EXPECT_EQ(format_tag(255), "000000ff");
    EXPECT_EQ(format_tag(0), "00000000");
    EXPECT_EQ(format_tag(0xFFFFFFFFu), "ffffffff");
    const std::regex eight_hex("^[0-9a-f]{8}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const auto tag = random_tag();
        EXPECT_TRUE(std::regex_match(tag, eight_hex)) << tag;
        seen.insert(tag);
    }
    // Allows for a few chance repeats among 200 draws while still catching a generator that
    // returns the same tags again and again.
    EXPECT_GT(seen.size(), 190u);
}

TEST(RandomTag, ThreadsDrawDifferentSequences) {
    auto a = JoinHandle<std::string>::spawn([] { return random_tag() + random_tag(); });
    auto b = JoinHandle<std::string>::spawn([] { return random_tag() + random_tag(); });
    // Two tags per thread make 16 hex digits, so equal strings would point to a shared starting
    // state and hardly to chance.
    EXPECT_NE(std::get<0>(a.join()), std::get<0>(b.join()));
}

TEST(Error, OutermostContextIsTheMessage) {
    Error e("Device or resource busy");
    e.context("打开音频设备失败");
    EXPECT_EQ(e.message(), "打开音频设备失败");
    ASSERT_EQ(e.chain().size(), 2u);
    // The chain runs from the root cause at the front to the newest context, which is the one
    // message() returns.
    EXPECT_EQ(e.chain().front(), "Device or resource busy");
    // Value and error have the same type here, so failure() is what marks the string as an error;
    // a bare string, as below, becomes the value.
    Result<std::string, std::string> same = failure(std::string("bad"));
    EXPECT_FALSE(same.ok());
    EXPECT_EQ(same.error(), "bad");
    Result<std::string, std::string> value = std::string("good");
    EXPECT_EQ(*value, "good");
}

TEST(Responder, AnswersExactlyOnceFromAnyThread) {
    std::atomic<int> resolved{0}, rejected{0};
    // The callbacks run on whichever worker answers first, hence the atomic counters. They refer
    // to locals of the test, which is fine because all workers are joined before the counts are
    // read.
    auto r = std::make_shared<Responder>([&](std::string) { ++resolved; }, [&](json) { ++rejected; });
    std::vector<JoinHandle<Unit>> threads;
    for (int i = 0; i < 8; ++i)
        threads.push_back(JoinHandle<Unit>::spawn([r, i] {
            if (i % 2) r->resolve("null");
            else r->reject_text("no");
        }));
    for (auto& t : threads) (void)t.join();
    EXPECT_EQ(resolved + rejected, 1);
    EXPECT_TRUE(r->answered());
}

TEST(StateRegistry, ManageOnceAndLookUp) {
    StateRegistry reg;
    EXPECT_EQ(reg.get<int>(), nullptr);
    EXPECT_TRUE(reg.manage(std::make_shared<int>(3)));
    // A second object of a type already managed is refused and the first stays, so the lookup
    // below still finds 3.
    EXPECT_FALSE(reg.manage(std::make_shared<int>(4)));
    EXPECT_EQ(*reg.get<int>(), 3);
    EXPECT_EQ(reg.get<double>(), nullptr);
}

}  // namespace
}  // namespace rec
