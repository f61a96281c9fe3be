// The updater against a loopback HTTPS server with a certificate made for the test and
// trusted by the test alone.
#include <httplib.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <random>
#include <thread>

#include "commands/updater_commands.hpp"
#include "common/guarded.hpp"
#include "common/runtime.hpp"
#include "fakes/minisign_fixture.hpp"
#include "updater/texts.hpp"
#include "updater/updater.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace rec::updater {
namespace {

using rec::testing::MinisignKeys;
using rec::testing::quoted;
using rec::testing::read_text;
using rec::testing::run_quiet;
using rec::testing::TempFolder;
using rec::testing::write_text;

// Names both the installed file under app and the file packed into the update, so the install
// tests can watch one replace the other.
const std::string program = "tamberlo-recorder";

// Fixture that gives a test its own HTTPS server, signing keys, installed 0.1.3 program and signed
// 0.1.4 package. A test first sets the answers with serve_feed and serve_package, then runs check,
// download, install and close on an Updater built against that server. The handlers run on the
// server's threads, so the answers they share with the test are set under serve_mutex.
class LoopbackFeed : public ::testing::Test {
protected:
    void SetUp() override {
        // Downloads go to the temporary folder; give this test one of its own so that tests
        // running side by side never see each other's download folders.
        fs::create_directories(dir / "tmp");
        // temp_directory_path reads TMPDIR, so leftover_download_folders looks in this same
        // folder. It is set before the listener thread exists, because changing the environment
        // while another thread reads it is a data race.
        setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        ASSERT_EQ(run_quiet("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                            quoted(dir / "key.pem") + " -out " + quoted(dir / "cert.pem") +
                            " -days 2 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1"),
                  0);
        server = std::make_unique<httplib::SSLServer>((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
        ASSERT_TRUE(server->is_valid());
        register_routes();
        // The system picks a free port, so tests running side by side do not collide. Binding
        // here, before the thread starts, makes the port known to base() on this thread.
        port = server->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        // listen_after_bind blocks until stop() is called, hence the thread. The wait that follows
        // matters for the end too: stop() does nothing on a server that is not yet running, and
        // the join in TearDown would then hang.
        listener = std::thread([this] { server->listen_after_bind(); });
        while (!server->is_running()) std::this_thread::sleep_for(1ms);

        keys = MinisignKeys::make(dir.path(), "publisher");
        fs::create_directories(app / "data" / "recordings");
        write_text(app / program, "program 0.1.3");
        // Stands for the user's data beside the program; the install test checks that it is left
        // as it was.
        write_text(app / "data" / "recordings" / "take.wav", "RIFF take");

        // The package of 0.1.4, signed by the publisher.
        fs::create_directories(dir / "pkg");
        std::string filler(200000, '\0');
        // A fixed seed gives the same bytes on each run. Gzip cannot shrink them, so the archive
        // stays around 200,000 bytes, which at 16,384 bytes a piece takes about 13 pieces without
        // a length.
        std::mt19937 gen(7);
        for (auto& c : filler) c = static_cast<char>(gen());  // incompressible: many chunks on the wire
        write_text(dir / "pkg" / program, "program 0.1.4" + filler);
        // With -C and the dot the archive holds the program at its root, without the path of the
        // temporary folder.
        ASSERT_EQ(run_quiet("tar -czf " + quoted(dir / "package.tar.gz") + " -C " + quoted(dir / "pkg") + " ."), 0);
        package = read_text(dir / "package.tar.gz");
        // The version goes into minisign's trusted comment, which the signature file also signs.
        // Changing the version text later therefore breaks the check even when the package bytes
        // are untouched.
        signature = keys.sign(dir / "package.tar.gz", "version:0.1.4");
    }

    // The order matters: a handler still waiting in the stall route must be let go first, or the
    // join would wait for it, up to 10 s. The join must come before the members are destroyed,
    // since the handlers use them through this.
    void TearDown() override {
        {
            // Setting the flag under the mutex keeps the waiter from testing it, finding it false
            // and then missing the notification.
            std::lock_guard<std::mutex> l(stall_mutex);
            released = true;
        }
        stall_cv.notify_all();
        server->stop();
        // The thread is not joinable when SetUp ended at the port check.
        if (listener.joinable()) listener.join();
    }

    std::string base() const { return "https://127.0.0.1:" + std::to_string(port); }

    // Builds the feed for one platform, with the signature text in base64. The port differs from
    // run to run, so the package address is made here rather than fixed.
    std::string feed_document(const std::string& version, const std::string& sig) const {
        json doc;
        doc["version"] = version;
        // The outer spaces and the newline are deliberate: a later test expects the notes back
        // untrimmed.
        doc["notes"] = "  修复若干问题\n";
        doc["pub_date"] = "2026-12-01T08:00:00Z";
        doc["platforms"]["linux-x86_64"] = {{"url", base() + "/files/package.tar.gz"}, {"signature", base64_encode(sig)}};
        return doc.dump();
    }

    // The server's routes are registered once; these set what they answer.
    void serve_feed(const std::string& version, const std::string& sig) {
        std::lock_guard<std::mutex> l(serve_mutex);
        feed_answer = feed_document(version, sig);
    }

    // With a length the client knows the total beforehand; without one the package is sent
    // chunked. A status other than 200 overrides both and sends no package.
    void serve_package(bool with_length, int status = 200) {
        std::lock_guard<std::mutex> l(serve_mutex);
        package_with_length = with_length;
        package_status = status;
    }

    // Must run before the listener starts, because the server does not lock its route tables. What
    // changes between requests is kept in the fields guarded by serve_mutex.
    void register_routes() {
        server->Get("/updates/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> l(serve_mutex);
            res.set_content(feed_answer, "application/json");
        });
        server->Get("/files/package.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> l(serve_mutex);
            if (package_status != 200) {
                res.status = package_status;
                return;
            }
            if (package_with_length) {
                res.set_content(package, "application/gzip");
                return;
            }
            // The provider runs after this handler has returned and released the lock, so it owns
            // a copy of the bytes. The offset counts what was already sent: a body of 40,000 bytes
            // would go out as 16,384, 16,384 and 7,232.
            res.set_chunked_content_provider("application/gzip", [bytes = package](size_t offset, httplib::DataSink& sink) {
                std::size_t n = std::min<std::size_t>(16384, bytes.size() - offset);
                sink.write(bytes.data() + offset, n);
                // Sends the closing chunk; without it the client could not tell that the body is
                // complete.
                if (offset + n == bytes.size()) sink.done();
                return true;
            });
        });
        // Fixed failures, one address each.
        server->Get("/404/updates/latest.json", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        server->Get("/500/updates/latest.json", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
        // The status is 200 and the JSON is cut off, so the failure has to come from parsing and
        // not from the HTTP status.
        server->Get("/bad/updates/latest.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"version":"0.1.4","platforms":)", "application/json");
        });
        server->Get("/stall/updates/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> l(stall_mutex);
            // Holds the answer far longer than the 700 ms the test allows the check. TearDown sets
            // released, so the test does not have to sit out the 10 s.
            stall_cv.wait_for(l, 10s, [this] { return released; });
            res.set_content("{}", "application/json");
        });
    }

    Updater make_updater(const std::string& pubkey) {
        return Updater(UpdaterConfig{base() + "/updates/latest.json", pubkey, "0.1.3", app / program,
                                     (dir / "cert.pem").string()});
    }

    // For tests that need an update to be there. Google Test's fatal assertions only work in void
    // functions, so a failure is recorded and an empty UpdateInfo returned.
    UpdateInfo found(Updater& updater) {
        auto r = updater.check(5s);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
        EXPECT_TRUE(r.ok() && r->has_value());
        // The first star opens the result, the second the optional inside it.
        return r.ok() && r->has_value() ? **r : UpdateInfo{};
    }

    // What the download callback reported. An empty length means either no Started event or one
    // without a size; the started count tells the two apart.
    struct Seen {
        int started = 0, finished = 0, chunks = 0;
        std::optional<std::uint64_t> length;
        std::uint64_t received = 0;
    };
    // The callback holds a reference, so the Seen must outlive the download.
    DownloadCallback recorder(Seen& seen) {
        return [&seen](const DownloadEvent& e) {
            if (e.kind == DownloadEvent::Kind::Started) ++seen.started, seen.length = e.content_length;
            if (e.kind == DownloadEvent::Kind::Progress) ++seen.chunks, seen.received += e.chunk_length;
            if (e.kind == DownloadEvent::Kind::Finished) ++seen.finished;
        };
    }

    // Tests compare this count before and after a step instead of expecting a fixed number.
    static std::size_t leftover_download_folders() {
        std::size_t n = 0;
        for (auto& e : fs::directory_iterator(fs::temp_directory_path()))
            if (e.path().filename().string().starts_with("quorvel-update-")) ++n;
        return n;
    }

    // Must stay declared before app, whose initializer reads it.
    TempFolder dir;
    fs::path app = dir / "app";
    std::unique_ptr<httplib::SSLServer> server;
    int port = 0;
    std::thread listener;
    MinisignKeys keys;
    std::string package, signature;
    // Guards released alone; the answers of the feed and package routes have their own mutex
    // below.
    std::mutex stall_mutex;
    std::condition_variable stall_cv;
    bool released = false;
    std::mutex serve_mutex;
    std::string feed_answer;
    bool package_with_length = true;
    int package_status = 200;
};

TEST_F(LoopbackFeed, EqualOrOlderVersionsGiveNothing) {
    // Under semantic versioning a build suffix does not count, so 0.1.3+rebuild equals 0.1.3, and
    // a pre-release such as 0.1.3-rc.1 comes before it.
    for (std::string v : {"0.1.3", "0.1.2", "0.1.3+rebuild", "0.1.3-rc.1", "0.0.9"}) {
        serve_feed(v, signature);
        auto updater = make_updater(keys.pubkey_base64());
        auto r = updater.check(5s);
        ASSERT_TRUE(r.ok()) << v << ": " << r.error().message();
        // No update is a successful result with an empty value, not an error.
        EXPECT_FALSE(r->has_value()) << v;
    }
}

TEST_F(LoopbackFeed, ANewerVersionIsHeldWithItsNotesAndDate) {
    serve_feed("0.1.4", signature);
    auto updater = make_updater(keys.pubkey_base64());
    auto info = found(updater);
    EXPECT_EQ(info.version, "0.1.4");
    EXPECT_EQ(info.current_version, "0.1.3");
    EXPECT_EQ(info.body, "  修复若干问题\n");
    EXPECT_EQ(info.date, "2026-12-01T08:00:00Z");
    // The keys come out in alphabetical order, so the whole text can be compared.
    EXPECT_EQ(update_info_json(info).dump(),
              R"({"body":"  修复若干问题\n","currentVersion":"0.1.3","date":"2026-12-01T08:00:00Z","rid":)" +
                  std::to_string(info.rid) + R"(,"version":"0.1.4"})");
    // A repeated check holds the same version again under a new rid; it does not hand back the
    // first one.
    auto second = found(updater);
    EXPECT_NE(second.rid, info.rid);
}

TEST_F(LoopbackFeed, BadAnswersAndStallsAreErrors) {
    struct Case {
        std::string path, message;
    };
    const Case cases[] = {
        {"/404", std::string(texts::check_failed) + ": " + std::string(texts::http_status) + "404"},
        {"/500", std::string(texts::check_failed) + ": " + std::string(texts::http_status) + "500"},
        {"/bad", std::string(texts::feed_not_json)},
        {"/stall", std::string(texts::check_failed) + ": Timeout was reached"},
    };
    for (const auto& c : cases) {
        // The case's path goes in front of the usual feed path and so selects one of the fixed
        // failure routes.
        Updater updater(UpdaterConfig{base() + c.path + "/updates/latest.json", keys.pubkey_base64(), "0.1.3",
                                      app / program, (dir / "cert.pem").string()});
        auto t0 = std::chrono::steady_clock::now();
        auto r = updater.check(700ms);
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error().message(), c.message);
        // The stall route answers after 10 s at the latest, so staying under 5 s shows that the
        // check's own timeout ended it.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << c.path;
    }
}

TEST_F(LoopbackFeed, OnlyVerifiedHttpsIsSpoken) {
    serve_feed("0.1.4", signature);
    // No trust in the test certificate: the peer cannot be verified.
    Updater untrusted(UpdaterConfig{base() + "/updates/latest.json", keys.pubkey_base64(), "0.1.3", app / program, ""});
    EXPECT_FALSE(untrusted.check(5s).ok());
    Updater plain(UpdaterConfig{"http://127.0.0.1:" + std::to_string(port) + "/updates/latest.json",
                                keys.pubkey_base64(), "0.1.3", app / program, (dir / "cert.pem").string()});
    auto r = plain.check(5s);
    ASSERT_FALSE(r.ok());
    // Plain HTTP sent to this TLS port would fail in any case; the message shows that the scheme
    // itself was refused.
    EXPECT_NE(r.error().message().find("Unsupported protocol"), std::string::npos) << r.error().message();
}

TEST_F(LoopbackFeed, DownloadsWithAndWithoutLengthThenInstalls) {
    serve_feed("0.1.4", signature);
    for (bool with_length : {true, false}) {
        serve_package(with_length);
        // The first round installed 0.1.4, so the old program is put back; otherwise the second
        // round would pass without installing anything.
        write_text(app / program, "program 0.1.3");
        auto updater = make_updater(keys.pubkey_base64());
        auto info = found(updater);
        Seen seen;
        auto r = updater.download(info.rid, recorder(seen));
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(seen.started, 1);
        EXPECT_EQ(seen.length, with_length ? std::optional<std::uint64_t>(package.size()) : std::nullopt);
        // More than one progress event shows that the download reports while it runs, not once at
        // the end.
        EXPECT_GT(seen.chunks, 1);
        EXPECT_EQ(seen.received, package.size());
        EXPECT_EQ(seen.finished, 1);

        ASSERT_TRUE(updater.install(info.rid).ok());
        EXPECT_TRUE(read_text(app / program).starts_with("program 0.1.4"));
        EXPECT_EQ(read_text(app / "data" / "recordings" / "take.wav"), "RIFF take");
        // The update is still held after the install, so closing it is a separate step that must
        // succeed.
        EXPECT_TRUE(updater.close(info.rid).ok());
    }
}

TEST_F(LoopbackFeed, ABadSignatureOrAnotherKeyInstallsNothing) {
    serve_package(true);
    auto other = MinisignKeys::make(dir.path(), "other");
    std::string tampered_sig = signature;
    // Both texts are 13 characters long, so only the version in the trusted comment changes and
    // the signature bytes stay as they were.
    tampered_sig.replace(tampered_sig.find("version:0.1.4"), 13, "version:0.1.5");
    struct Case {
        std::string pubkey, sig, message;
    };
    // The first two cases mismatch the keys from either side, a foreign signature and then a
    // foreign public key; the third keeps the right key and alters the signed comment.
    const Case cases[] = {
        {keys.pubkey_base64(), other.sign(dir / "package.tar.gz", "version:0.1.4"), std::string(texts::key_id_mismatch)},
        {other.pubkey_base64(), signature, std::string(texts::key_id_mismatch)},
        {keys.pubkey_base64(), tampered_sig, std::string(texts::trusted_comment_mismatch)},
    };
    auto before = read_text(app / program);
    for (const auto& c : cases) {
        serve_feed("0.1.4", c.sig);
        auto updater = make_updater(c.pubkey);
        auto info = found(updater);
        Seen seen;
        auto r = updater.download(info.rid, recorder(seen));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.message);
        // The failed download leaves the rid valid but without a package, so install answers that
        // nothing was downloaded rather than that the rid is unknown.
        EXPECT_EQ(updater.install(info.rid).error().message(), texts::not_downloaded);
        EXPECT_EQ(read_text(app / program), before);
    }
    // A package changed on the server after signing.
    package[package.size() / 2] ^= 0x20;
    serve_package(true);
    serve_feed("0.1.4", signature);
    auto updater = make_updater(keys.pubkey_base64());
    auto info = found(updater);
    // One flipped bit keeps the length, the key and the trusted comment intact, so only the
    // signature over the package bytes can reveal it.
    EXPECT_EQ(updater.download(info.rid, nullptr).error().message(), texts::signature_mismatch);
    EXPECT_EQ(read_text(app / program), before);
}

TEST_F(LoopbackFeed, CloseReleasesTheUpdateAndItsFile) {
    serve_feed("0.1.4", signature);
    serve_package(true);
    auto updater = make_updater(keys.pubkey_base64());
    auto info = found(updater);
    auto folders_before = leftover_download_folders();
    ASSERT_TRUE(updater.download(info.rid, nullptr).ok());
    // A finished download keeps its folder until the update is closed, because install still needs
    // the package.
    EXPECT_EQ(leftover_download_folders(), folders_before + 1);
    ASSERT_TRUE(updater.close(info.rid).ok());
    EXPECT_EQ(leftover_download_folders(), folders_before);
    EXPECT_EQ(updater.close(info.rid).error().message(), std::string(texts::invalid_rid) + std::to_string(info.rid));
    EXPECT_EQ(updater.install(info.rid).error().message(), std::string(texts::invalid_rid) + std::to_string(info.rid));

    // 404 for the package.
    serve_package(true, 404);
    // Closing one update does not end the updater; the next check holds a new one.
    auto again = found(updater);
    auto r = updater.download(again.rid, nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), std::string(texts::download_failed) + ": " + std::string(texts::http_status) + "404");
    // This update was not closed, so the failed download must have removed its folder itself.
    EXPECT_EQ(leftover_download_folders(), folders_before);
}

// Keeps events in the order they arrive, parsed so that tests compare values and not text. The
// mutex is needed because downloads emit from a pool thread while the test reads.
struct RecordingEmitter : EventEmitter {
    std::mutex mutex;
    std::vector<std::pair<std::string, json>> events;
    void emit(const std::string& name, const std::string& payload) override {
        std::lock_guard<std::mutex> l(mutex);
        events.emplace_back(name, json::parse(payload));
    }
};

// Calls one operation and answers {"ok":…,"value"/"error":…} as the page would see it.
json call(const CommandTable& ops, const std::string& name, const json& args, const AppHandle& app) {
    json reply;
    // The callbacks refer to the local reply, so this helper fits only operations that answer
    // before dispatch returns. Those that answer from the pool go through call_async in the test
    // below.
    auto responder = std::make_shared<Responder>(
        [&](std::string text) { reply = {{"ok", true}, {"value", json::parse(text)}}; },
        [&](json error) { reply = {{"ok", false}, {"error", error}}; });
    Invocation invocation{name, args, app, responder};
    EXPECT_TRUE(ops.dispatch(invocation)) << name;
    return reply;
}

TEST_F(LoopbackFeed, PageOperationsAnswerAndReportProgressOnTheirChannel) {
    serve_feed("0.1.4", signature);
    serve_package(true);
    auto updater = std::make_shared<Updater>(UpdaterConfig{base() + "/updates/latest.json", keys.pubkey_base64(),
                                                           "0.1.3", app / program, (dir / "cert.pem").string()});
    int restarts = 0;
    // Stands in for the real restart, which would end the test process. Returning an error also
    // lets the test see how a failed restart is answered.
    const CommandTable ops(update_commands(updater, [&] {
        ++restarts;
        return Error("restart failed: test");
    }));
    auto emitter = std::make_shared<RecordingEmitter>();
    AppHandle handle{emitter, nullptr, std::make_shared<Runtime>(1), nullptr};

    // Asks up to 500 times, 10 ms apart, so for about 5 s. A null value means no answer yet, and a
    // null result after that makes the caller's comparison fail.
    auto wait_for = [](auto&& reply_of) {
        for (int i = 0; i < 500; ++i) {
            json r = reply_of();
            if (!r.is_null()) return r;
            std::this_thread::sleep_for(10ms);
        }
        return json();
    };
    // Answers come from the blocking pool: wait for them.
    auto call_async = [&](const std::string& name, const json& args) {
        // Shared with the callbacks, so an answer that arrives after the wait has given up still
        // has somewhere to go.
        auto reply = std::make_shared<Guarded<json>>();
        auto responder = std::make_shared<Responder>(
            [reply](std::string text) { *reply->lock() = {{"ok", true}, {"value", json::parse(text)}}; },
            [reply](json error) { *reply->lock() = {{"ok", false}, {"error", error}}; });
        Invocation invocation{name, args, handle, responder};
        EXPECT_TRUE(ops.dispatch(invocation)) << name;
        // Copies the reply while the lock is held, as the pool thread may be writing it.
        return wait_for([reply] { return json(*reply->lock()); });
    };

    json found = call_async("shell:updater.check", {{"timeout", 15000}});
    ASSERT_EQ(found["ok"], true) << found.dump();
    EXPECT_EQ(found["value"]["version"], "0.1.4");
    EXPECT_EQ(found["value"]["currentVersion"], "0.1.3");
    json rid = found["value"]["rid"];

    // A download without a channel is refused by its arguments, before anything is fetched.
    EXPECT_EQ(call_async("shell:updater.download", {{"rid", rid}}),
              json({{"ok", false},
                    {"error", "invalid args `channel` for command `shell:updater.download`: command "
                              "shell:updater.download missing required key channel"}}));
    // The rid must be a number; a string of digits is not converted.
    EXPECT_EQ(call_async("shell:updater.install", {{"rid", "1"}}),
              json({{"ok", false},
                    {"error", "invalid args `rid` for command `shell:updater.install`: invalid type: string "
                              "\"1\", expected a resource id"}}));

    json downloaded = call_async("shell:updater.download_and_install", {{"rid", rid}, {"channel", "updater-download-1"}});
    ASSERT_EQ(downloaded, json({{"ok", true}, {"value", nullptr}}));
    EXPECT_TRUE(read_text(app / program).starts_with("program 0.1.4"));
    {
        std::lock_guard<std::mutex> l(emitter->mutex);
        // At least Started, one Progress and Finished.
        ASSERT_GE(emitter->events.size(), 3u);
        std::uint64_t received = 0;
        for (auto& [name, payload] : emitter->events) {
            EXPECT_EQ(name, "updater-download-1");
            if (payload["event"] == "Progress") received += payload["data"]["chunkLength"].get<std::uint64_t>();
        }
        // The first event recorded is this Started, which also shows that the two refused calls
        // above emitted nothing.
        EXPECT_EQ(emitter->events.front().second,
                  json({{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
        EXPECT_EQ(emitter->events.back().second, json({{"event", "Finished"}}));
        EXPECT_EQ(received, package.size());
    }

    // Installing does not release the resource, so the page closes it itself; a second close of
    // the same rid is an error.
    EXPECT_EQ(call(ops, "shell:resources.close", {{"rid", rid}}, handle), json({{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(call(ops, "shell:resources.close", {{"rid", rid}}, handle)["ok"], false);
    EXPECT_EQ(call(ops, "shell:process.restart", json::object(), handle),
              json({{"ok", false}, {"error", "restart failed: test"}}));
    EXPECT_EQ(restarts, 1);
}

}  // namespace
}  // namespace rec::updater
