#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "app/app_state.hpp"
#include "commands/settings_commands.hpp"
#include "app/texts.hpp"
#include "fakes/test_state.hpp"

namespace rec {
namespace {

const std::string finishing = texts::busy_finishing;
const std::string recognizing = texts::busy_recognizing;
const std::string editing = texts::busy_editing;

std::string outcome(const Result<void, std::string>& r) { return r.ok() ? "ok" : r.error(); }

void mark(const SharedCell<IdSet>& set, const std::string& id) { set->lock()->insert(id); }

void poison(const SharedCell<IdSet>& set) {
    try {
        set->with([](IdSet&, bool) { throw std::runtime_error("thread failed while holding the lock"); });
    } catch (const std::runtime_error&) {
    }
}

TEST(BusyMarks, BeginOperationsRefuseInOrder) {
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
        AppState s;
        if (c.fin) mark(s.finishing_ids, "a");
        if (c.rec) mark(s.recognizing_ids, "a");
        if (c.edit) mark(s.editing_ids, "a");
        const auto before_edit = s.editing_ids->lock()->size();
        EXPECT_EQ(outcome(begin_edit_job(s, "a")), c.edit_job) << c.fin << c.rec << c.edit;
        EXPECT_EQ(is_editing(s, "a"), c.edit || c.edit_job == "ok");
        EXPECT_EQ(s.editing_ids->lock()->size(), before_edit + (c.edit_job == "ok" ? 1 : 0));
        s.editing_ids->lock()->erase("a");
        if (c.edit) mark(s.editing_ids, "a");
        EXPECT_EQ(outcome(begin_recognition(s, "a")), c.recognition) << c.fin << c.rec << c.edit;
        EXPECT_EQ(is_recognizing(s, "a"), c.rec || c.recognition == "ok");
    }
}

TEST(BusyMarks, IdsCompareAsExactBytes) {
    AppState s;
    ASSERT_TRUE(begin_edit_job(s, "Song").ok());
    EXPECT_FALSE(is_editing(s, "song"));
    EXPECT_FALSE(is_editing(s, "Song "));
    EXPECT_EQ(outcome(begin_edit_job(s, "Song")), editing);
    EXPECT_TRUE(begin_edit_job(s, "song").ok());
}

TEST(BusyMarks, EndRemovesOnlyItsOwnMark) {
    AppState s;
    end_edit_job(s, "absent");  // no failure
    end_recognition(s, "absent");
    ASSERT_TRUE(begin_edit_job(s, "a").ok());
    ASSERT_TRUE(begin_recognition(s, "a").ok());
    begin_finishing(s, "a");
    end_edit_job(s, "a");
    EXPECT_FALSE(is_editing(s, "a"));
    EXPECT_TRUE(is_recognizing(s, "a"));
    end_recognition(s, "a");
    EXPECT_FALSE(is_recognizing(s, "a"));
    EXPECT_TRUE(is_finishing(s, "a"));
    end_finishing(s, "a");
    EXPECT_FALSE(is_finishing(s, "a"));
}

TEST(BusyMarks, PoisonedLocksAnswerFalseAndSkipChanges) {
    AppState s;
    mark(s.finishing_ids, "f");
    mark(s.recognizing_ids, "r");
    mark(s.editing_ids, "e");
    poison(s.finishing_ids);
    poison(s.recognizing_ids);
    poison(s.editing_ids);
    EXPECT_FALSE(is_finishing(s, "f"));
    EXPECT_FALSE(is_recognizing(s, "r"));
    EXPECT_FALSE(is_editing(s, "e"));
    // Begin operations succeed without marking; removals remove nothing.
    EXPECT_TRUE(begin_edit_job(s, "f").ok());
    EXPECT_TRUE(begin_edit_job(s, "e").ok());
    EXPECT_TRUE(begin_recognition(s, "r").ok());
    EXPECT_EQ(s.editing_ids->lock()->size(), 1u);
    EXPECT_EQ(s.recognizing_ids->lock()->size(), 1u);
    begin_finishing(s, "new");
    EXPECT_EQ(s.finishing_ids->lock()->size(), 1u);
    end_edit_job(s, "e");
    end_recognition(s, "r");
    end_finishing(s, "f");
    EXPECT_EQ(s.editing_ids->lock()->count("e"), 1u);
    EXPECT_EQ(s.recognizing_ids->lock()->count("r"), 1u);
    EXPECT_EQ(s.finishing_ids->lock()->count("f"), 1u);
    EXPECT_TRUE(s.editing_ids->lock().poisoned()) << "nothing clears a poisoned mark";
}

TEST(BusyMarks, OnlyTheFinishingLockPoisonedStillTestsTheOthers) {
    AppState s;
    mark(s.recognizing_ids, "a");
    poison(s.finishing_ids);
    EXPECT_EQ(outcome(begin_edit_job(s, "a")), recognizing);
}

TEST(BusyMarks, ConcurrentRecognitionsOfOneIdLetExactlyOneIn) {
    for (int round = 0; round < 20; ++round) {
        AppState s;
        std::atomic<int> admitted{0};
        std::promise<void> go;
        auto start = go.get_future().share();
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, copy = s.clone()] {
                start.wait();
                if (begin_recognition(copy, "same").ok()) ++admitted;
            });
        go.set_value();
        for (auto& t : threads) t.join();
        EXPECT_EQ(admitted, 1);
    }
}

TEST(AppStateClone, CopiesShareEveryCell) {
    AppState s;
    s.recordings_dir = "/r";
    AppState copy = s.clone();
    copy.recordings_dir = "/other";
    EXPECT_EQ(s.recordings_dir, "/r") << "paths are values";

    std::promise<void> marked;
    auto seen = std::async(std::launch::async, [copy, m = marked.get_future()]() mutable {
        m.wait();
        return is_finishing(copy, "x") && is_editing(copy, "y") && current_record_format(copy) == "mp3_192";
    });
    begin_finishing(s, "x");
    ASSERT_TRUE(begin_edit_job(s, "y").ok());
    store_record_format(s, "mp3_192");
    marked.set_value();
    EXPECT_TRUE(seen.get());
}

TEST(RecordFormatCell, PoisonedReadsWavAndSkipsTheStore) {
    fakes::TestState ts;
    const AppState& s = *ts.state;
    store_record_format(s, "mp3_320");
    try {
        s.record_format->with([](std::string&, bool) { throw 1; });
    } catch (int) {
    }
    EXPECT_EQ(get_record_format(s), "wav");
    auto set = set_record_format("256", s);
    ASSERT_TRUE(set.ok()) << "the command goes on and saves";
    EXPECT_EQ(*set, "mp3_256");
    EXPECT_EQ(*s.record_format->lock(), "mp3_320") << "the stored value stays unchanged";
    EXPECT_EQ(load_settings(s).record_format, "mp3_256");
}

// ---- the background-thread slot ----

struct Gate {
    std::promise<void> open_promise;
    std::shared_future<void> opened = open_promise.get_future().share();
    void open() { open_promise.set_value(); }
};

BackgroundThread thread_until(const Gate& gate, std::atomic<int>& ended) {
    return BackgroundThread::spawn([opened = gate.opened, &ended] {
        opened.wait();
        ++ended;
    });
}

TEST(BackgroundSlot, ExitWaitsForTheHeldThread) {
    AppState s;
    std::atomic<int> ended{0};
    Gate gate;
    store_background_thread(s, thread_until(gate, ended));
    auto waiting = std::async(std::launch::async, [&] { wait_for_background_thread(s); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    gate.open();
    waiting.get();
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(s.background_thread->lock()->has_value());
    wait_for_background_thread(s);  // a second run finds nothing to do
}

TEST(BackgroundSlot, ANewHandleReplacesTheOldAndExitWaitsForBoth) {
    AppState s;
    std::atomic<int> ended{0};
    Gate first_gate, second_gate, third_gate;
    store_background_thread(s, thread_until(first_gate, ended));
    store_background_thread(s, thread_until(second_gate, ended));  // does not wait for the first
    store_background_thread(s, thread_until(third_gate, ended));
    second_gate.open();  // a replaced thread that ends is collected by its joining thread
    for (int i = 0; i < 500 && ended < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(ended, 1);
    third_gate.open();
    auto waiting = std::async(std::launch::async, [&] { wait_for_background_thread(s); });
    // The exit waits for the replaced first thread too, so no edit is cut short.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    first_gate.open();
    waiting.get();
    EXPECT_EQ(ended, 3);
    EXPECT_TRUE(s.joining_threads->lock()->empty());
}

TEST(BackgroundSlot, PoisonedSlotDropsTheNewHandleAndExitWaitsForNothing) {
    AppState s;
    try {
        s.background_thread->with([](std::optional<BackgroundThread>&, bool) { throw 1; });
    } catch (int) {
    }
    std::atomic<int> ended{0};
    Gate gate;
    store_background_thread(s, thread_until(gate, ended));
    EXPECT_FALSE(s.background_thread->lock()->has_value());
    wait_for_background_thread(s);  // returns at once
    EXPECT_EQ(ended, 0);
    gate.open();  // the thread runs on unjoined
    for (int i = 0; i < 500 && ended < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(ended, 1);
}

}  // namespace
}  // namespace rec
