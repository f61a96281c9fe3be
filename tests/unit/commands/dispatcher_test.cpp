/*
 * Drives commands from an invocation to the answer the caller receives, comparing exact JSON and
 * rejection texts. The first fixture goes through the program's own dispatch_command; the other
 * two build a CommandTable of their own, one with handlers that answer directly and one with
 * handlers that mostly return jobs for the runtime. Their call helpers wrap a name and payload in
 * an invocation and hand back a CallAnswer. A command that takes the state is refused until the
 * state has been managed, so the fixtures or the tests do that first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>

#include "commands/dispatcher.hpp"
#include "app/settings.hpp"
#include "fakes/fake_app.hpp"
#include "fakes/test_state.hpp"

namespace rec {
namespace {

using namespace arg;
using fakes::CallAnswer;

// ---- the program's table: the settings commands and name selection ----

class ProgramCommands : public testing::Test {
protected:
    fakes::FakeApp app;
    fakes::TestState ts;
    void SetUp() override { app.manage(ts.state); }
    CallAnswer call(const std::string& name, json payload = json::object()) {
        return app.call(dispatch_command, app.invocation(name, std::move(payload)));
    }
};

TEST_F(ProgramCommands, SettingsCommandsAnswerJson) {
    EXPECT_EQ(call("get_record_format").json_text, "\"wav\"");
    // The format is normalised before it is stored: " MP3-256 " loses its blanks, is lowered and
    // has its hyphen turned into an underscore, giving mp3_256. The get that follows shows that
    // the stored value changed, not just the answer.
    auto set = call("set_record_format", {{"format", " MP3-256 "}});
    EXPECT_TRUE(set.ok);
    EXPECT_EQ(set.json_text, "\"mp3_256\"");
    EXPECT_EQ(call("get_record_format").json_text, "\"mp3_256\"");
    EXPECT_EQ(call("get_deepseek_settings").json_text, "{\"enabled\":false,\"apiKey\":\"\",\"configured\":false}");
    // The payload's "state" and "app" keys are extra and must not disturb the call: the state
    // comes from the app, not from the payload. The key is trimmed here, from " sk-1 " to "sk-1".
    auto deepseek = call("set_deepseek_settings", {{"enabled", true}, {"apiKey", " sk-1 "}, {"state", 1}, {"app", 2}});
    EXPECT_TRUE(deepseek.ok);
    EXPECT_EQ(deepseek.json_text, "{\"enabled\":true,\"apiKey\":\"sk-1\",\"configured\":true}");
}

TEST_F(ProgramCommands, SaveFailureIsRejectedWithItsText) {
    // A directory standing at the settings path makes the save fail whatever the user's
    // permissions are. The expected text is taken from the system's error code, so it follows the
    // platform's wording.
    std::filesystem::create_directories(ts.state->settings_path);
    auto set = call("set_deepseek_settings", {{"enabled", true}, {"apiKey", "k"}});
    EXPECT_FALSE(set.ok);
    EXPECT_EQ(set.text(), std::make_error_code(std::errc::is_a_directory).message());
}

TEST_F(ProgramCommands, RefusedArgumentsChangeNothing) {
    struct Case {
        std::string name;
        json payload;
        std::string rejection;
    };
    // A null for a required text is a wrong type, while an absent key is reported as missing. An
    // array payload has no named keys, so even a valid format inside it counts as missing. In the
    // second case enabled is good, which lets the check get as far as apiKey.
    const Case cases[] = {
        {"set_deepseek_settings", {{"enabled", 1}, {"apiKey", "k"}},
         "invalid args `enabled` for command `set_deepseek_settings`: invalid type: integer `1`, expected a boolean"},
        {"set_deepseek_settings", {{"enabled", true}},
         "invalid args `apiKey` for command `set_deepseek_settings`: command set_deepseek_settings missing required "
         "key apiKey"},
        {"set_record_format", json::object(),
         "invalid args `format` for command `set_record_format`: command set_record_format missing required key "
         "format"},
        {"set_record_format", {{"format", nullptr}},
         "invalid args `format` for command `set_record_format`: invalid type: null, expected a string"},
        {"set_record_format", json::array({"mp3_320"}),
         "invalid args `format` for command `set_record_format`: command set_record_format missing required key "
         "format"},
    };
    for (const auto& c : cases) {
        auto answer = call(c.name, c.payload);
        EXPECT_TRUE(answer.handled);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text(), c.rejection);
    }
    EXPECT_FALSE(std::filesystem::exists(ts.state->settings_path)) << "no file written on a refused call";
    EXPECT_EQ(call("get_record_format").json_text, "\"wav\"");
}

TEST_F(ProgramCommands, BytesPayloadRefusesTheFirstPageArgument) {
    // The arguments are read in order, so the refusal names enabled, the first one, and apiKey is
    // not mentioned.
    auto set = app.call(dispatch_command, app.bytes_invocation("set_deepseek_settings", {1, 2, 3}));
    EXPECT_FALSE(set.ok);
    EXPECT_EQ(set.text(),
              "invalid args `enabled` for command `set_deepseek_settings`: command set_deepseek_settings expected a "
              "value for key enabled but the IPC call used a bytes payload");
    // A command without page arguments has nothing to refuse.
    auto get = app.call(dispatch_command, app.bytes_invocation("get_record_format", {}));
    EXPECT_TRUE(get.ok);
    EXPECT_EQ(get.json_text, "\"wav\"");
}

TEST_F(ProgramCommands, NamesMatchExactly) {
    // Near misses in case, blanks, length and separator, and the empty name. An unmatched name
    // gives handled == false, unlike a refused argument, where the command was found and handled
    // stays true.
    for (const char* name : {"Get_record_format", "get_record_format ", " get_record_format", "get_record_forma",
                             "get_record_formats", "GET_RECORD_FORMAT", "", "get-record-format"}) {
        auto answer = call(name);
        EXPECT_FALSE(answer.handled) << name;
        EXPECT_EQ(answer.text(), std::string("Command ") + name + " not found");
    }
}

TEST_F(ProgramCommands, DispatchOrRejectAnswersAnUnknownName) {
    std::promise<json> rejected;
    Invocation inv = app.invocation("list_recording", json::object());
    // Replaces the responder so that the test sees the rejection itself. The future's get() below
    // waits for it, so a call left without an answer would hang here rather than fail.
    inv.responder = std::make_shared<Responder>([](std::string) {}, [&](json v) { rejected.set_value(v); });
    dispatch_or_reject(inv);
    EXPECT_EQ(rejected.get_future().get(), "Command list_recording not found");
}

// Uses no fixture, since ProgramCommands manages the state in SetUp. The arguments sent are valid,
// which leaves the state as the only thing to refuse.
TEST(ProgramCommandsWithoutState, AreRefusedWithTheManageText) {
    fakes::FakeApp app;
    auto answer = app.call(dispatch_command, app.invocation("set_record_format", {{"format", "wav"}}));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text(),
              "state not managed for field `state` on command `set_record_format`. You must call `.manage()` before "
              "using this command");
    auto get = app.call(dispatch_command, app.invocation("get_record_format", json::object()));
    EXPECT_EQ(get.text(),
              "state not managed for field `state` on command `get_record_format`. You must call `.manage()` before "
              "using this command");
}

// ---- argument kinds and answer forms, through a table the test builds ----

struct Probe {
    // Counts the handler's runs, so a test can prove that a refused call never reached it. The
    // fields below hold the arguments of the latest run.
    std::atomic<int> runs{0};
    std::string id;
    double start = 0;
    bool flag = false;
    std::optional<std::string> format;
};

// Leaves the state unmanaged on purpose: tests that need it call app.manage themselves, and
// StateIsTakenLast depends on it being absent.
class TestTable : public testing::Test {
protected:
    fakes::FakeApp app;
    fakes::TestState ts;
    // Has to be declared before table, because members are initialised in declaration order and
    // make_table copies this pointer into a handler.
    std::shared_ptr<Probe> probe = std::make_shared<Probe>();
    CommandTable table = make_table();

    CommandTable make_table() {
        // The handler captures its own shared pointer rather than the fixture, so the Probe lives
        // as long as the table's copy of the handler.
        auto p = probe;
        auto record = [p](const AppHandle& handle, const std::string& id, double start, bool flag,
                          const std::optional<std::string>& format, const AppState&) -> Answer<Unit> {
            ++p->runs;
            p->id = id;
            p->start = start;
            p->flag = flag;
            p->format = format;
            if (!handle.emitter) return failure(std::string("no app handle"));
            // With Unit as the success type, a plain string becomes the error. Where the success
            // type is itself a string, as in "texts" below, a returned string is a success and an
            // error has to be marked with failure().
            if (id == "fail") return std::string("处理失败: 原因");
            return Unit{};
        };
        // The descriptors after each handler stand in the order of its parameters and are read in
        // that order. For "probe" this means that the state, listed last, is looked at only once
        // id, startSecs, flag and fmt have been accepted.
        return CommandTable({
            sync_command("probe", record, arg::app, text{"id"}, number{"startSecs"}, boolean{"flag"},
                         optional_text{"fmt"}, arg::state),
            sync_command("texts", [](const std::string& s) -> Answer<std::string> { return s; }, text{"s"}),
            sync_command("optional", [](const std::string& s) -> std::optional<std::string> {
                if (s.empty()) return std::nullopt;
                return s;
            }, text{"s"}),
            sync_command("record", [] {
                // An ordered object: zeta is answered before alpha, as inserted. An object sorted
                // by key would turn them round.
                ojson j;
                j["zeta"] = 1;
                j["alpha"] = 2;
                return j;
            }),
            sync_command("list", [] { return std::vector<std::string>{"a", "b"}; }),
            sync_command("nothing", [] {}),
            sync_command("throws", []() -> std::string { throw std::runtime_error("handler bug"); }),
            sync_command("custom", [](const std::vector<int>& v) { return static_cast<double>(v.size()); },
                         custom<std::vector<int>>{"items", [](const json& j) -> Result<std::vector<int>, std::string> {
                                                      // A string returned from the reader is the refusal's
                                                      // reason; the table puts the argument and command
                                                      // names in front of it. An absent key is refused
                                                      // without this text, as AnswerForms shows.
                                                      if (!j.is_array()) return std::string("expected a sequence");
                                                      return j.get<std::vector<int>>();
                                                  }}),
        });
    }

    CallAnswer call(const std::string& name, json payload) {
        return app.call([this](Invocation& inv) { return table.dispatch(inv); }, app.invocation(name, std::move(payload)));
    }
};

TEST_F(TestTable, ArgumentKindsTakeTheirValuesAsSent) {
    app.manage(ts.state);
    // The unknown "extra" key is ignored, and the absent "fmt" is none rather than a refusal
    // because it is optional. The handler's Unit is answered as null.
    auto ok = call("probe", {{"id", " x "}, {"startSecs", 5}, {"flag", false}, {"extra", {1, 2}}});
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.json_text, "null");
    EXPECT_EQ(probe->id, " x ") << "texts are not trimmed";
    EXPECT_EQ(probe->start, 5.0) << "an integer becomes a float";
    EXPECT_EQ(probe->format, std::nullopt);

    call("probe", {{"id", "x"}, {"startSecs", 1.25e2}, {"flag", true}, {"fmt", nullptr}});
    EXPECT_EQ(probe->start, 125.0);
    EXPECT_TRUE(probe->flag);
    EXPECT_EQ(probe->format, std::nullopt) << "null is none";
    // This is 2^64 - 1, the largest unsigned 64-bit value. A double can't hold it and rounds to
    // 2^64, as does the expected literal, so the two compare equal. Going through a signed integer
    // would break this.
    call("probe", {{"id", "x"}, {"startSecs", 18446744073709551615ull}, {"flag", true}, {"fmt", "mp3"}});
    EXPECT_EQ(probe->start, 18446744073709551615.0);
    EXPECT_EQ(probe->format, "mp3");
    EXPECT_EQ(probe->runs, 3);
}

TEST_F(TestTable, RefusalsTable) {
    app.manage(ts.state);
    const std::string head = "invalid args ";
    struct Case {
        json payload;
        std::string rejection;
    };
    const json good = {{"id", "x"}, {"startSecs", 1}, {"flag", true}};
    // Both helpers change a copy of good, so each case built with them has exactly one argument at
    // fault and the refusal can't come from another.
    auto with = [&](const char* key, json value) {
        json p = good;
        p[key] = std::move(value);
        return p;
    };
    auto without = [&](const char* key) {
        json p = good;
        p.erase(key);
        return p;
    };
    // The texts quote scalar values (integer `5`, string "5") but name only the kind for
    // sequences, maps and null. A payload that isn't an object has no keys at all, so it is
    // refused for the first argument, id.
    const Case cases[] = {
        {without("id"), "invalid args `id` for command `probe`: command probe missing required key id"},
        {with("id", 5), "invalid args `id` for command `probe`: invalid type: integer `5`, expected a string"},
        {with("id", -5), "invalid args `id` for command `probe`: invalid type: integer `-5`, expected a string"},
        {with("id", true), "invalid args `id` for command `probe`: invalid type: boolean `true`, expected a string"},
        {with("id", json::array()), "invalid args `id` for command `probe`: invalid type: sequence, expected a string"},
        {with("id", json::object()), "invalid args `id` for command `probe`: invalid type: map, expected a string"},
        {with("startSecs", "5"),
         "invalid args `startSecs` for command `probe`: invalid type: string \"5\", expected f64"},
        {with("startSecs", nullptr), "invalid args `startSecs` for command `probe`: invalid type: null, expected f64"},
        {with("startSecs", false),
         "invalid args `startSecs` for command `probe`: invalid type: boolean `false`, expected f64"},
        {without("startSecs"),
         "invalid args `startSecs` for command `probe`: command probe missing required key startSecs"},
        {with("flag", 1), "invalid args `flag` for command `probe`: invalid type: integer `1`, expected a boolean"},
        {with("flag", "true"),
         "invalid args `flag` for command `probe`: invalid type: string \"true\", expected a boolean"},
        {with("flag", 0.5),
         "invalid args `flag` for command `probe`: invalid type: floating point `0.5`, expected a boolean"},
        {with("fmt", 5), "invalid args `fmt` for command `probe`: invalid type: integer `5`, expected a string"},
        // The first refused argument wins; later ones are not looked at.
        {json{{"id", "x"}, {"startSecs", "bad"}}, "invalid args `startSecs` for command `probe`: invalid type: "
                                                  "string \"bad\", expected f64"},
        {json::array({"x", 1, true}), "invalid args `id` for command `probe`: command probe missing required key id"},
        {json("x"), "invalid args `id` for command `probe`: command probe missing required key id"},
    };
    for (const auto& c : cases) {
        auto answer = call("probe", c.payload);
        EXPECT_TRUE(answer.handled);
        EXPECT_FALSE(answer.ok) << c.payload.dump();
        EXPECT_EQ(answer.text(), c.rejection) << c.payload.dump();
    }
    EXPECT_EQ(probe->runs, 0) << "no handler ran";
}

TEST_F(TestTable, StateIsTakenLast) {
    // Without a managed state a bad page argument is refused first, then the state.
    auto bad = call("probe", {{"id", 1}});
    EXPECT_EQ(bad.text(), "invalid args `id` for command `probe`: invalid type: integer `1`, expected a string");
    // All page arguments are good this time, so the refusal moves on to the state.
    auto no_state = call("probe", {{"id", "x"}, {"startSecs", 1}, {"flag", true}});
    EXPECT_EQ(no_state.text(),
              "state not managed for field `state` on command `probe`. You must call `.manage()` before using this "
              "command");
    EXPECT_EQ(probe->runs, 0);
}

TEST_F(TestTable, AnswerForms) {
    app.manage(ts.state);
    auto failed = call("probe", {{"id", "fail"}, {"startSecs", 1}, {"flag", true}});
    EXPECT_FALSE(failed.ok);
    // A failure's json_text is a JSON string, quotes included, so the expected text is dumped the
    // same way before comparing.
    EXPECT_EQ(failed.json_text, json("处理失败: 原因").dump()) << "error text unchanged";
    EXPECT_EQ(call("texts", {{"s", "a\"中"}}).json_text, "\"a\\\"中\"");
    EXPECT_EQ(call("optional", {{"s", ""}}).json_text, "null");
    EXPECT_EQ(call("optional", {{"s", "x"}}).json_text, "\"x\"");
    EXPECT_EQ(call("record", json::object()).json_text, "{\"zeta\":1,\"alpha\":2}") << "record order kept";
    EXPECT_EQ(call("list", json::object()).json_text, "[\"a\",\"b\"]");
    EXPECT_EQ(call("nothing", json::object()).json_text, "null");
    // An exception from a direct handler is turned into a rejection carrying its what() text, with
    // no task number, unlike the jobs in AsyncTable.
    auto thrown = call("throws", json::object());
    EXPECT_FALSE(thrown.ok);
    EXPECT_EQ(thrown.text(), "handler bug");
    // The handler returns the item count as a double, and 3 is written "3.0": a floating value
    // keeps its fraction in the JSON.
    EXPECT_EQ(call("custom", {{"items", {1, 2, 3}}}).json_text, "3.0");
    EXPECT_EQ(call("custom", {{"items", 7}}).text(), "invalid args `items` for command `custom`: expected a sequence");
    EXPECT_EQ(call("custom", json::object()).text(),
              "invalid args `items` for command `custom`: command custom missing required key items");
}

TEST_F(TestTable, SyncCommandsAnswerBeforeDispatchReturns) {
    bool answered = false;
    Invocation inv = app.invocation("texts", {{"s", "x"}});
    // Either callback sets the flag, as only the moment of the answer matters here. A plain bool
    // will do because the answer is due on this thread, before dispatch returns.
    inv.responder = std::make_shared<Responder>([&](std::string) { answered = true; }, [&](json) { answered = true; });
    EXPECT_TRUE(table.dispatch(inv));
    EXPECT_TRUE(answered);
}

// ---- the asynchronous path ----

class AsyncTable : public testing::Test {
protected:
    // The tests count on this 2: "meet" blocks two jobs at the same time, and
    // ArgumentRefusalIsAnsweredAfterDispatchReturned parks two tasks to keep the runtime busy.
    fakes::FakeApp app{2};
    fakes::TestState ts;
    std::atomic<int> jobs_run{0};
    std::promise<void> meet_a, meet_b;
    // Declared after the promises they are taken from. A promise can be set only once, so "meet"
    // can run once for each side in a test.
    std::shared_future<void> met_a = meet_a.get_future().share(), met_b = meet_b.get_future().share();

    CommandTable table = CommandTable({
        async_command("panics", [this]() -> Job<Answer<int>> {
            // The outer lambda only builds the job. The count is raised inside the job, so
            // jobs_run tells whether the job itself ran, not whether the command was called.
            return [this]() -> Answer<int> {
                ++jobs_run;
                throw std::runtime_error("boom");
            };
        }),
        async_command("panics_silently", []() -> Job<int> { return []() -> int { throw 42; }; }),
        async_command("cancelled", [this](const AppHandle& handle) -> Job<int> {
            handle.runtime->shutdown();  // the runtime stops before the job can run
            return [this] {
                ++jobs_run;
                return 1;
            };
        }, arg::app),
        async_command("value", [](const std::string& s, const AppState& state) -> Job<Answer<std::string>> {
            // The job runs after the handler has returned, so it owns a copy of the text and a
            // clone of the state instead of holding on to the references it was given.
            return [s, copy = state.clone()]() -> Answer<std::string> {
                if (s == "err") return failure(std::string("任务失败"));
                return s + ":" + copy.recordings_dir.filename().string();
            };
        }, text{"s"}, arg::state),
        async_command("chained", []() -> Job<Result<int, Error>> {
            // The context text wraps "inner", and the answer shows only the wrapping text.
            return []() -> Result<int, Error> { return Error("inner").context("外层说明"); };
        }),
        async_command("checked", [this](const std::string& s) -> Answer<Job<int>> {
            // Answer<Job<int>> lets the handler refuse before there is a job: a string is the
            // refusal, a Job is handed on to be run.
            if (s.empty()) return std::string("检查失败");
            return Job<int>([this] {
                ++jobs_run;
                return 2;
            });
        }, text{"s"}),
        async_command("meet", [this](const std::string& who) -> Job<std::string> {
            return [this, who] {
                // Each job waits until the other has started: both are in flight at once.
                if (who == "a") {
                    // Each side signals before it waits. The other way round, both jobs would wait
                    // for ever.
                    meet_a.set_value();
                    met_b.wait();
                } else {
                    meet_b.set_value();
                    met_a.wait();
                }
                return who;
            };
        }, text{"who"}),
        async_command("at_once", [](const std::string& id, const AppState&) -> Answer<Unit> {
            // No job is involved: what the handler returns is already the answer, null for Unit or
            // the text as a rejection.
            if (id == "busy") return std::string("该文件正在识曲中，请稍候");
            return Unit{};
        }, text{"id"}, arg::state),
    });

    void SetUp() override { app.manage(ts.state); }

    CallAnswer call(const std::string& name, json payload = json::object()) {
        return app.call([this](Invocation& inv) { return table.dispatch(inv); }, app.invocation(name, std::move(payload)));
    }
};

TEST_F(AsyncTable, PanickingJobsAreDescribedWithTheirTaskNumber) {
    auto boom = call("panics");
    EXPECT_FALSE(boom.ok);
    // regex_match has to cover the whole text, so anything before or after it fails. The task
    // number is matched as \d+ because its value is not fixed.
    EXPECT_TRUE(std::regex_match(boom.text(), std::regex(R"(task \d+ panicked with message "boom")"))) << boom.text();
    EXPECT_EQ(jobs_run, 1);
    // This job throws the integer 42, which carries no message, so the text ends after "panicked".
    auto silent = call("panics_silently");
    EXPECT_TRUE(std::regex_match(silent.text(), std::regex(R"(task \d+ panicked)"))) << silent.text();
}

TEST_F(AsyncTable, JobDroppedAtShutdownIsCancelled) {
    // The handler shuts down this fixture's runtime. Each test gets a fixture of its own, so the
    // others are not affected.
    auto answer = call("cancelled");
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(std::regex_match(answer.text(), std::regex(R"(task \d+ was cancelled)"))) << answer.text();
    EXPECT_EQ(jobs_run, 0);
}

TEST_F(AsyncTable, ValuesAndErrorsOfJobs) {
    auto ok = call("value", {{"s", "v"}});
    EXPECT_TRUE(ok.ok);
    // The part after the colon is the last component of the recordings folder, which shows that
    // the job could still read the cloned state.
    EXPECT_EQ(ok.json_text, "\"v:recordings\"");
    EXPECT_EQ(call("value", {{"s", "err"}}).text(), "任务失败");
    EXPECT_EQ(call("chained").text(), "外层说明") << "only the outermost context";
}

TEST_F(AsyncTable, RefusalsBeforeTheJobRunNoJob) {
    auto refused = call("checked", {{"s", ""}});
    EXPECT_EQ(refused.text(), "检查失败");
    auto bad_arg = call("checked", {{"s", 1}});
    EXPECT_EQ(bad_arg.text(), "invalid args `s` for command `checked`: invalid type: integer `1`, expected a string");
    // Neither the handler's own refusal nor the bad argument started a job. The good call below
    // raises the count to 1, which proves that the counter works.
    EXPECT_EQ(jobs_run, 0);
    EXPECT_EQ(call("checked", {{"s", "x"}}).json_text, "2");
    EXPECT_EQ(jobs_run, 1);
}

TEST_F(AsyncTable, ArgumentRefusalIsAnsweredAfterDispatchReturned) {
    std::promise<json> rejected;
    // Atomic because the rejection arrives on a runtime thread while this thread sets returned.
    std::atomic<bool> returned{false}, answered_before_return{false};
    Invocation inv = app.invocation("value", json::object());
    inv.responder = std::make_shared<Responder>([](std::string) {}, [&](json v) {
        if (!returned) answered_before_return = true;
        rejected.set_value(v);
    });
    // Hold the only path to the answer (the worker) until dispatch has returned.
    std::promise<void> hold;
    auto held = hold.get_future().share();
    // Two tasks, one for each worker: with only one held, the other worker could answer before
    // dispatch returned. Each task has its own copy of the shared future.
    app.runtime->spawn([held] { held.wait(); });
    app.runtime->spawn([held] { held.wait(); });
    EXPECT_TRUE(table.dispatch(inv));
    // Has to come before the release below; otherwise the callback could run first and record an
    // early answer.
    returned = true;
    hold.set_value();
    EXPECT_EQ(rejected.get_future().get(),
              "invalid args `s` for command `value`: command value missing required key s");
    EXPECT_FALSE(answered_before_return);
}

TEST_F(AsyncTable, TwoCallsInFlightAreBothAnswered) {
    // Each call waits for its answer, and neither job can finish before the other has started, so
    // the calls need threads of their own. std::launch::async is required: a deferred first call
    // would run inside a.get() and wait for a second one that had not begun.
    auto a = std::async(std::launch::async, [&] { return call("meet", {{"who", "a"}}); });
    auto b = std::async(std::launch::async, [&] { return call("meet", {{"who", "b"}}); });
    EXPECT_EQ(a.get().json_text, "\"a\"");
    EXPECT_EQ(b.get().json_text, "\"b\"");
}

TEST_F(AsyncTable, TaskThatAnswersAtOnce) {
    EXPECT_EQ(call("at_once", {{"id", "x"}}).json_text, "null");
    EXPECT_EQ(call("at_once", {{"id", "busy"}}).text(), "该文件正在识曲中，请稍候");
}

}  // namespace
}  // namespace rec
