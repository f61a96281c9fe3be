/*
 * Checks that copies of the application state share their job marks and record format while paths
 * are copied by value, and that a poisoned format cell still lets the commands go on.
 */
#include <gtest/gtest.h>

#include <future>

#include "app/app_state.hpp"
#include "commands/settings_commands.hpp"
#include "fakes/held_job.hpp"
#include "fakes/test_state.hpp"

namespace rec {
namespace {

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
    // Both jobs and the format go in through the original, while the thread asks the copy it
    // captured earlier, so only shared cells can make it answer true.
    fakes::HeldJob finishing(s, JobKind::finishing, "x");
    fakes::HeldJob editing(s, JobKind::editing, "y");
    store_record_format(s, "mp3_192");
    marked.set_value();
    EXPECT_TRUE(seen.get());
}

TEST(RecordFormatCell, PoisonedReadsWavAndSkipsTheStore) {
    fakes::TestState ts;
    const AppState& s = *ts.state;
    store_record_format(s, "mp3_320");
    try {
        // Throwing while the cell is held poisons it, and the 320 stored before stays inside.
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

}  // namespace
}  // namespace rec
