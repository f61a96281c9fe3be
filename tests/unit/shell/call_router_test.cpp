/*
 * Checks how a call from the page is routed and answered. Names beginning with "shell:" are tested
 * against the window's capability before their service runs, and other names are looked up
 * directly among the program's commands. The fixture records what the handlers receive, so a test
 * can also show that a refused call reached none of them. Separate tests cover the text of the
 * answer envelopes and the generated configuration.
 */
#include "shell/call_router.hpp"

#include <gtest/gtest.h>

#include "shell/config.hpp"
#include "shell/services.hpp"

using namespace rec;
using namespace rec::shell;

namespace {

// The outcome of one call, flattened so that success and failure can be compared in the same
// table.
struct Answer {
    bool ok = false;
    std::string text;  // the value's JSON text, or the error text
};

class Router : public ::testing::Test {
protected:
    // The update commands are given a pointer to config, so config is declared ahead of router and
    // is destroyed after it.
    Router() : config(generated_context(embedded_asset_table())) {
        std::vector<Command> table = core_service_commands(
            config, {[] { return std::string("http://127.0.0.1:5/tok"); },
                     [this](const std::optional<std::string>& t) { themes.push_back(t.value_or("system")); }});
        for (auto& row : update_service_commands(UpdateServiceContext{&config, {}, {}})) table.push_back(row);
        // Stands in for a program command and logs each run, which lets tests prove that it was or
        // was not reached.
        table.push_back(sync_command("get_record_format", [this] {
            commands.push_back("get_record_format");
            return std::string("wav");
        }));
        router = std::make_unique<CallRouter>(*config.capability, CommandTable(std::move(table)));
    }

    // Routes one call and returns its answer. The callbacks write to locals by reference, so this
    // works only for commands that answer before route returns.
    Answer call(const std::string& name, json args = json::object()) {
        Answer answer;
        bool answered = false;
        Invocation inv{name, args, AppHandle{}, std::make_shared<Responder>(
                                                    [&](std::string value) { answer = {true, value}, answered = true; },
                                                    [&](json error) { answer = {false, error.get<std::string>()}, answered = true; })};
        router->route(std::move(inv));
        // Catches a command that never answered, which would otherwise look like a failure with an
        // empty text.
        EXPECT_TRUE(answered) << name;
        return answer;
    }

    ShellConfig config;
    std::unique_ptr<CallRouter> router;
    std::vector<std::string> commands;
    std::vector<std::string> themes;
};

TEST_F(Router, GrantsTheServicesOfTheCapabilityAndRefusesEveryOtherOperation) {
    struct Case {
        std::string name;
        json args;
        bool ok;
        std::string text;
    };
    // The refused rows include one without an operation and one naming a real program command
    // behind the prefix. The prefix alone decides that the capability is asked. The theme "blue"
    // passes the capability and is refused by the service itself.
    const std::vector<Case> cases = {
        {"shell:app.version", {}, true, "\"0.1.3\""},
        {"shell:app.name", {}, true, "\"Quorvel_Music\""},
        {"shell:app.identifier", {}, true, "\"com.quorvel.recorder\""},
        {"shell:event.listen", {{"event", "recording-saved"}}, true, "null"},
        {"shell:event.unlisten", {{"event", "recording-saved"}}, true, "null"},
        {"shell:fs.base", {}, true, "\"http://127.0.0.1:5/tok\""},
        {"shell:window.set_theme", {{"theme", "dark"}}, true, "null"},
        {"shell:window.set_theme", {{"theme", nullptr}}, true, "null"},
        {"shell:window.set_theme", {{"theme", "blue"}}, false, "invalid theme: expected \"light\", \"dark\" or null"},
        {"shell:process.exit", {{"code", 0}}, false, "process.exit not allowed by the capability of window main"},
        {"shell:window.close", {}, false, "window.close not allowed by the capability of window main"},
        {"shell:window.set_size", {}, false, "window.set_size not allowed by the capability of window main"},
        {"shell:window.destroy", {}, false, "window.destroy not allowed by the capability of window main"},
        {"shell:shell.execute", {}, false, "shell.execute not allowed by the capability of window main"},
        {"shell:fs.read_file", {}, false, "fs.read_file not allowed by the capability of window main"},
        {"shell:get_record_format", {}, false, "get_record_format not allowed by the capability of window main"},
        {"shell:", {}, false, " not allowed by the capability of window main"},
        {"shell:APP.VERSION", {}, false, "APP.VERSION not allowed by the capability of window main"},
    };
    for (const auto& c : cases) {
        const Answer a = call(c.name, c.args);
        EXPECT_EQ(a.ok, c.ok) << c.name;
        EXPECT_EQ(a.text, c.text) << c.name;
    }
    // Only the two valid themes arrived. The null theme is logged as "system" by the fixture's
    // callback, and "blue" was stopped before it.
    EXPECT_EQ(themes, (std::vector<std::string>{"dark", "system"}));
    EXPECT_TRUE(commands.empty());  // no shell operation reached the program's commands
}

TEST_F(Router, TheUpdaterAndRestartPassTheCapability) {
    // The capability is asked directly, so no update or restart is set off.
    for (const std::string op : {"updater.check", "updater.download", "updater.install",
                                 "updater.download_and_install", "resources.close", "process.restart"})
        EXPECT_TRUE(config.capability->allows(op)) << op;
    EXPECT_FALSE(config.capability->allows("process.exit"));
}

TEST_F(Router, ProgramCommandsSkipTheCapabilityAndUnknownNamesAreNotFound) {
    EXPECT_EQ(call("get_record_format").text, "\"wav\"");
    EXPECT_EQ(commands, std::vector<std::string>{"get_record_format"});
    const Answer unknown = call("no_such_command");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.text, "Command no_such_command not found");
    // The prefix is matched by exact case, so this counts as an unknown program command and gets
    // no capability error.
    EXPECT_EQ(call("Shell:app.version").text, "Command Shell:app.version not found");
    EXPECT_EQ(call("").text, "Command  not found");
}

TEST(Envelope, KeepsTheAnswerTextAsItIs) {
    // The value is inserted as text. Parsing it into a JSON object with sorted keys and writing it
    // out again would put deviceId before state.
    EXPECT_EQ(ok_envelope("{\"state\":1,\"deviceId\":null}"), "{\"ok\":true,\"value\":{\"state\":1,\"deviceId\":null}}");
    EXPECT_EQ(error_envelope(json("文件不存在 \"x\"")), "{\"ok\":false,\"error\":\"文件不存在 \\\"x\\\"\"}");
    // 0xff is not valid UTF-8. It is replaced by U+FFFD, the bytes ef bf bd, so a bad file name
    // still gives a readable envelope.
    EXPECT_EQ(error_envelope(json("bad \xff name")), "{\"ok\":false,\"error\":\"bad \xef\xbf\xbd name\"}");
}

TEST(Config, UpdaterKeyIsTheBase64OfAMinisignPublicKeyFile) {
    const ShellConfig c = build_generated_context(embedded_asset_table());
    EXPECT_EQ(c.version, "0.1.3");
    ASSERT_EQ(c.updater.endpoints.size(), 1u);
    EXPECT_TRUE(c.updater.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(c.updater.endpoints[0].ends_with("updates/latest.json"));
    // 152 base64 characters hold at most 114 bytes, enough for the key file's comment line as well
    // as the key line.
    EXPECT_EQ(c.updater.pubkey.size(), 152u);
    EXPECT_EQ(c.script_hashes, std::vector<std::string>{std::string(c.assets.script_hash)});
}

TEST_F(Router, NamesHoldingNulAreUnknownCommandsWhateverPrecedesTheNul) {
    using namespace std::string_literals;
    // The s suffix keeps the bytes after a NUL, where a plain literal would end at the first one.
    // "shell:app.version" followed by a NUL is answered as not found, not as refused, so the NUL
    // counts before the prefix does.
    for (const std::string& name : {"get_record_format\0"s, "get_record_format\0x"s, "shell:app.version\0"s,
                                   "shell:\0app.version"s, "\0"s}) {
        const Answer a = call(name);
        EXPECT_FALSE(a.ok);
        // The answer repeats the whole name, including the NUL and what follows it.
        EXPECT_EQ(a.text, "Command " + name + " not found");
    }
    EXPECT_TRUE(commands.empty());
}

}  // namespace
