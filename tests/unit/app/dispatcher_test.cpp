/*
 * Saves and then reads the record format by command name through the dispatcher, checking that
 * both answers are the normalised value as JSON text, with its quotes.
 */
#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "fakes/fake_app.hpp"
#include "fakes/test_state.hpp"

namespace rec {
namespace {

TEST(Dispatcher, SettingsRoundTrip) {
    fakes::FakeApp app;
    fakes::TestState ts;
    app.manage(ts.state);
    auto set = app.call(dispatch_command, app.invocation("set_record_format", {{"format", " MP3-256 "}}));
    EXPECT_TRUE(set.ok);
    EXPECT_EQ(set.json_text, "\"mp3_256\"");
    auto get = app.call(dispatch_command, app.invocation("get_record_format", json::object()));
    EXPECT_EQ(get.json_text, "\"mp3_256\"");
}

}  // namespace
}  // namespace rec
