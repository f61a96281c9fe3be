/*
 * Runs the audio source listing and the process loopback activation against a scripted platform.
 * The listing gives inputs, then outputs, then applications, whose sessions are merged under the
 * root process found by climbing parents with the same executable name. Activation builds on the
 * same climb: loopback_candidates puts the root first, and the candidates are then tried one after
 * another until one works. Each script names the step that fails, so a test can tell whether that
 * failure ends the call, skips one item or is ignored.
 */
#include "recorder/audio_sources.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_audio.hpp"
#include "recorder/loopback_activation.hpp"
#include "recorder/texts.hpp"

namespace rec {
namespace {

using fakes::EndpointScript;
using fakes::FakePlatform;
using fakes::SessionScript;

EndpointScript endpoint(std::string id, std::string name) {
    EndpointScript e;
    e.id = std::move(id);
    e.name = std::move(name);
    return e;
}
SessionScript session(std::uint32_t pid, std::string name, bool active = true) {
    SessionScript s;
    s.pid = pid;
    s.display_name = std::move(name);
    s.active = active;
    return s;
}

// Reports a failure but still returns an empty list, since a fatal assertion cannot be used in a
// function that returns a value.
std::vector<AudioDevice> list(FakePlatform& f) {
    auto r = list_audio_devices_job(f.platform());
    EXPECT_TRUE(r.ok()) << (r ? "" : r.error().message());
    return r ? r.value() : std::vector<AudioDevice>{};
}

// An unreadable, blank or invalid UTF-8 name is replaced by a numbered one. The number is the
// position within its own direction, so in0 and out0 both get 0 and out2 gets 2. A usable name
// keeps its surrounding spaces.
TEST(AudioSources, EndpointsInOrderWithNamesAndDefaults) {
    FakePlatform f;
    auto unnamed_in = endpoint("in0", "");
    unnamed_in.fail_name = "unreadable";
    f.audio->capture.endpoints = {unnamed_in, endpoint("in1", " Mic ")};
    f.audio->capture.default_id = "in1";
    auto blank = endpoint("out0", " \u3000 ");
    f.audio->render.endpoints = {blank, endpoint("out1", "Speakers"), endpoint("out2", "\xff bad")};
    // No default output.
    EXPECT_EQ(list(f), (std::vector<AudioDevice>{
                           {"in0", "音频设备 0", "input", false},
                           {"in1", " Mic ", "input", true},
                           {"out0", "音频设备 0", "output", false},
                           {"out1", "Speakers", "output", false},
                           {"out2", "音频设备 2", "output", false},
                       }));
}

TEST(AudioSources, NothingAtAllIsAnEmptyList) {
    FakePlatform f;
    EXPECT_TRUE(list(f).empty());
    f.audio->render.endpoints = {endpoint("out", "Speakers")};
    f.audio->render.default_id = "out";
    EXPECT_EQ(list(f), (std::vector<AudioDevice>{{"out", "Speakers", "output", true}}));
}

// One failure ends the whole listing, even when the other direction could be read. Connecting and
// enumerating have fixed texts, while item and id failures pass their own text on.
TEST(AudioSources, FailuresEndTheListingWithTheirTexts) {
    struct Case {
        const char* name;
        std::function<void(FakePlatform&)> arrange;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"no server", [](FakePlatform& f) { f.audio->fail_connect = "Connection refused"; },
         texts::create_enumerator_failed},
        {"input enumeration", [](FakePlatform& f) { f.audio->capture.fail_enumerate = "x"; },
         texts::enumerate_devices_failed},
        {"output enumeration", [](FakePlatform& f) { f.audio->render.fail_enumerate = "x"; },
         texts::enumerate_devices_failed},
        {"item", [](FakePlatform& f) { f.audio->render.endpoints[0].fail_item = "item text"; }, "item text"},
        {"id", [](FakePlatform& f) { f.audio->render.endpoints[0].fail_id = "id text"; }, "id text"},
        {"id not valid text", [](FakePlatform& f) { f.audio->render.endpoints[0].id = "\xc3"; },
         "the endpoint id is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        FakePlatform f;
        f.audio->capture.endpoints = {endpoint("in", "Mic")};
        f.audio->render.endpoints = {endpoint("out", "Speakers")};
        // Runs after the endpoints are set, because several cases change the first output
        // endpoint.
        c.arrange(f);
        auto r = list_audio_devices_job(f.platform());
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message(), c.text) << c.name;
    }
    // A failing count is an empty collection.
    FakePlatform f;
    f.audio->capture.endpoints = {endpoint("in", "Mic")};
    // Unlike the failures above, this one is no error: the input is simply missing from the list.
    f.audio->capture.fail_count = "x";
    EXPECT_TRUE(list(f).empty());
}

TEST(AudioSources, ApplicationsAreMergedByRootNamedAndSorted) {
    FakePlatform f;
    auto& p = *f.processes;
    // A (Player) -> B (player) -> C (Player): one entry under A.
    p.add(100, 1, "Player");
    // The arguments are the process, its parent and its executable stem. The differing case of
    // "player" must not break the climb from 102 to 100.
    p.add(101, 100, "player");
    p.add(102, 101, "Player");
    p.add(200, 1, "b-app");
    p.add(300, 1, "B-app");
    p.add(400, 1, "a-app");
    p.add(500, 1, std::nullopt);  // stem unreadable
    p.add(600, 1, "resource");
    auto out = endpoint("out", "Speakers");
    // System sounds, the session of process 0 and the session that cannot be fetched are left out
    // without failing the listing.
    SessionScript system_sounds = session(700, "System");
    system_sounds.system_sounds = true;
    SessionScript failing = session(800, "Broken");
    failing.fail_get = "gone";
    // A name starting with "@" is a resource reference and gives way to the stem, here "resource";
    // " @kept" starts with a space and stays. With neither name nor stem, the process number is
    // shown.
    out.sessions = {session(102, "Tune"), session(200, "b"), session(300, "B"), session(400, "a", false),
                    session(500, ""), session(600, "@%SystemRoot%\\x.dll"), session(0, "pid zero"),
                    system_sounds, failing, session(601, " @kept")};
    p.add(601, 1, "other");
    f.audio->render.endpoints = {out};
    auto devices = list(f);
    devices.erase(devices.begin());  // the output endpoint
    // Active applications come first, then the inactive ones marked （会话）, which is why "a" is
    // last. Within a group the order is by plain character value: space, capitals, small letters,
    // then Chinese text. The merged entry has the root's id 100 but the name of the session of
    // 102.
    EXPECT_EQ(devices, (std::vector<AudioDevice>{
                           {"app:601", " @kept", "app", false},
                           {"app:300", "B", "app", false},
                           {"app:100", "Tune", "app", false},
                           {"app:200", "b", "app", false},
                           {"app:600", "resource", "app", false},
                           {"app:500", "进程 500", "app", false},
                           {"app:400", "a（会话）", "app", false},
                       }));
}

// In these rows a later session takes over the entry only if it is both active and named. An
// inactive one never displaces an active one, even when the active one has no name.
TEST(AudioSources, MergeKeepsTheBetterSessionOfARoot) {
    struct Case {
        std::vector<SessionScript> sessions;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // inactive named first, active nameless later: the named one stays
        {{session(9, "Named", false), session(9, "", true)}, "Named（会话）"},
        // the reverse order: the active nameless one replaces it
        {{session(9, "", true), session(9, "Named", false)}, "进程 9"},
        // active named first, active nameless later: the named stays
        {{session(9, "Named", true), session(9, "", true)}, "Named"},
        // two active named: the last wins
        {{session(9, "First", true), session(9, "Second", true)}, "Second"},
        // a failing state counts as inactive
        {{[] { auto s = session(9, "X"); s.fail_state = "x"; return s; }()}, "X（会话）"},
    };
    for (const auto& c : cases) {
        FakePlatform f;  // process 9 unknown: no stem, its own root
        auto out = endpoint("out", "Speakers");
        out.sessions = c.sessions;
        f.audio->render.endpoints = {out};
        const auto devices = list(f);
        // The endpoint and one application: both sessions ended up in a single entry.
        ASSERT_EQ(devices.size(), 2u);
        EXPECT_EQ(devices[1].name, c.expected);
    }
}

// Compared as text to pin the key order, which is part of the output.
TEST(AudioSources, SerialisesInDeclaredKeyOrder) {
    const AudioDevice d{"app:4312", "Player（会话）", "app", false};
    EXPECT_EQ(d.serialize().dump(), R"({"id":"app:4312","name":"Player（会话）","kind":"app","isDefault":false})");
    EXPECT_EQ(ojson(std::vector<AudioDevice>{d, {"in", "Mic", "input", true}}).dump(),
              R"([{"id":"app:4312","name":"Player（会话）","kind":"app","isDefault":false},)"
              R"({"id":"in","name":"Mic","kind":"input","isDefault":true}])");
}

TEST(RootProcess, ClimbsWhileTheExecutableMatchesIgnoringCase) {
    fakes::FakeProcessInfo p;
    // A chain of 30 equal names in which each process is the child of the number below it. The
    // climb stops after 24 steps, at 6, although the names go on matching down to 1.
    for (std::uint32_t pid = 1; pid <= 30; ++pid) p.add(pid, pid == 1 ? 0u : pid - 1, "Same");
    EXPECT_EQ(find_root_process(p, 30), 6u);  // the 24th ancestor
    p.add(50, 30, std::nullopt);
    // Without a stem of its own there is nothing to compare, so the climb does not begin, even
    // though the parent is readable.
    EXPECT_EQ(find_root_process(p, 50), 50u);  // own stem unreadable
    p.add(51, 30, "Other");
    EXPECT_EQ(find_root_process(p, 51), 51u);
    p.add(52, 52, "Same");
    EXPECT_EQ(find_root_process(p, 52), 52u);  // its own parent
}

// The order is the root, the process itself, then its nearer ancestors, without repeats. Finding
// the root ignores case, but ancestors are added only if their stem equals the root's exactly.
TEST(LoopbackCandidates, RootProcessAndSameStemAncestors) {
    fakes::FakeProcessInfo p;
    // 10 Player <- 11 player <- 12 Player <- 13 Player
    p.add(10, 1, "Player");
    p.add(11, 10, "player");
    p.add(12, 11, "Player");
    p.add(13, 12, "Player");
    EXPECT_EQ(find_root_process(p, 13), 10u);
    // Case matters here: 11 is passed over, 10 is not listed twice.
    EXPECT_EQ(loopback_candidates(p, 13), (std::vector<std::uint32_t>{10, 13, 12}));
    // Its own root: only later same-stem ancestors (none here).
    p.add(20, 12, "Solo");
    EXPECT_EQ(loopback_candidates(p, 20), (std::vector<std::uint32_t>{20}));
    // At most 8 steps up.
    for (std::uint32_t pid = 100; pid < 120; ++pid) p.add(pid, pid == 100 ? 1u : pid - 1, "Chain");
    p.add(200, 119, "chain");  // its root is 100; the 8 ancestors above it match the root's stem
    EXPECT_EQ(loopback_candidates(p, 200),
              (std::vector<std::uint32_t>{100, 200, 119, 118, 117, 116, 115, 114, 113, 112}));
}

TEST(LoopbackActivation, TriesTheCandidatesInOrder) {
    FakePlatform f;
    f.processes->add(10, 1, "Player");
    f.processes->add(13, 10, "Player");
    std::atomic<bool> stop{false};
    fakes::LoopbackScript failing;
    // The value does not fit a positive 32-bit integer, so the code is stored as a negative
    // number.
    failing.code = static_cast<std::int32_t>(0x8000000A);
    failing.code_description = "denied";
    f.audio->loopback[10] = failing;
    f.audio->loopback[13] = fakes::LoopbackScript{};
    auto r = activate_process_loopback_client(f.platform(), 13, stop);
    EXPECT_TRUE(r.ok());
    // Failed attempts are recorded too. The root 10 is tried before 13, the process that was asked
    // for.
    EXPECT_EQ(f.audio->activations(), (std::vector<std::uint32_t>{10, 13}));

    // All fail: the last candidate's text.
    fakes::LoopbackScript no_client;
    no_client.no_client = true;
    f.audio->loopback[10] = no_client;
    f.audio->loopback[13] = failing;
    r = activate_process_loopback_client(f.platform(), 13, stop);
    ASSERT_FALSE(r.ok());
    // The code is printed as unsigned hex, with the process of the failing candidate. What went
    // wrong with 10 is not mentioned.
    EXPECT_EQ(r.error().message(), "进程回环激活失败(HRESULT=0x8000000A, pid=13): denied");
    f.audio->loopback[13] = no_client;
    EXPECT_EQ(activate_process_loopback_client(f.platform(), 13, stop).error().message(), texts::no_audio_interface);
}

TEST(LoopbackActivation, EachStepHasItsText) {
    struct Case {
        std::function<void(fakes::LoopbackScript&)> arrange;
        std::string text;
    };
    const std::vector<Case> cases = {
        {[](auto& l) { l.fail_start = "x"; }, texts::activate_loopback_failed},
        {[](auto& l) { l.fail_result = "x"; }, texts::read_activation_failed},
        {[](auto& l) { l.completes = false; }, texts::read_activation_failed},  // the bounded wait ran out
    };
    for (const auto& c : cases) {
        FakePlatform f;
        fakes::LoopbackScript l;
        c.arrange(l);
        f.audio->loopback[7] = l;
        std::atomic<bool> stop{false};
        // Process 7 is unknown to the process list, so it is the only candidate and its text is
        // the result. The short limit keeps the row that never completes from holding up the test.
        auto r = activate_process_loopback_client(f.platform(), 7, stop, std::chrono::milliseconds(30));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.text);
    }
}

TEST(LoopbackActivation, StopEndsTheWaitAndTheCandidateList) {
    FakePlatform f;
    f.processes->add(10, 1, "Player");
    f.processes->add(13, 10, "Player");
    fakes::LoopbackScript never;
    never.completes = false;
    f.audio->loopback[10] = never;
    f.audio->loopback[13] = never;
    // Set before the call: the first activation is still started, but its wait has to end at once.
    std::atomic<bool> stop{true};
    const auto before = std::chrono::steady_clock::now();
    auto r = activate_process_loopback_client(f.platform(), 13, stop, std::chrono::hours(1));
    EXPECT_FALSE(r.ok());
    // With a limit of an hour, only the stop flag can end the wait this soon; 5 s leaves room for
    // a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    // Process 13 was never tried, so stopping ends the candidate list as well as the current wait.
    EXPECT_EQ(f.audio->activations(), (std::vector<std::uint32_t>{10}));
}

}  // namespace
}  // namespace rec
