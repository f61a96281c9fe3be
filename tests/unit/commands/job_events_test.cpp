#include "commands/job_events.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fakes/fake_app.hpp"

namespace rec {
namespace {

// A system error text under another locale can hold bytes that are not UTF-8: the event still
// reaches the page, with U+FFFD in place of each invalid sequence, and the valid text around it kept.
TEST(JobEvents, InvalidUtf8InAPayloadIsReplacedNotDropped) {
    struct Case {
        std::string error;
        std::string expected;
    };
    const Case cases[] = {
        {"读取失败: \xff", "读取失败: \xEF\xBF\xBD"},
        {"\xC3 tail", "\xEF\xBF\xBD tail"},          // a lead byte without its continuation
        {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},     // lone continuation bytes
        {"a\xE6\x96", "a\xEF\xBF\xBD"},               // a sequence cut at the end
        {"正常", "正常"},
    };
    for (const auto& c : cases) {
        fakes::FakeApp app;
        emit_error(app.handle(), "edit-error", "song", c.error);
        auto events = app.emitter->events();
        ASSERT_EQ(events.size(), 1u) << c.expected;
        EXPECT_EQ(events[0].name, "edit-error");
        const json payload = events[0].parsed();
        EXPECT_EQ(payload.at("error"), c.expected);
        EXPECT_EQ(payload.at("id"), "song");
    }

    fakes::FakeApp app;
    ojson record;
    record["id"] = "b\xfe";
    record["fileName"] = "x";
    emit_event(app.handle(), "recording-saved", record);
    ASSERT_EQ(app.emitter->events().size(), 1u);
    EXPECT_EQ(app.emitter->events()[0].payload, "{\"id\":\"b\xEF\xBF\xBD\",\"fileName\":\"x\"}");
}

TEST(JobEvents, AFailingEmitterOrNoneIsIgnored) {
    struct Throwing : EventEmitter {
        void emit(const std::string&, const std::string&) override { throw std::runtime_error("closed"); }
    };
    AppHandle app;
    EXPECT_NO_THROW(emit_error(app, "edit-error", "song", "x"));
    app.emitter = std::make_shared<Throwing>();
    EXPECT_NO_THROW(emit_error(app, "edit-error", "song", "x"));
}

}  // namespace
}  // namespace rec
