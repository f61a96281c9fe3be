/*
 * Sends real requests to small HTTP servers on the loopback address and checks what arrived as
 * well as what came back. The server's echo answer carries the content type and body, while the
 * Authorization header is kept aside and read through its own method. Both sides share that
 * header, so a mutex guards it.
 */
#include "common/http_client.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>

namespace rec {
namespace {

// A loopback HTTP server on its own thread; keeps the last request's Authorization header.
class Loopback {
public:
    // Binding comes before the thread starts, so the port is known to the caller, and the wait at
    // the end makes sure the server is running before a test sends its first request.
    Loopback() {
        server_.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard<std::mutex> l(mutex_);
                authorization_ = req.get_header_value("Authorization");
            }
            // A status other than the usual 200 shows that the client passes on the server's own
            // status.
            res.status = 201;
            res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Loopback() {
        // stop makes the listening call return, without which join would wait forever. Joining
        // here also ends the thread before the members its handler uses are destroyed.
        server_.stop();
        thread_.join();
    }
    httplib::Server& server() { return server_; }
    int port() const { return port_; }
    std::string authorization() {
        std::lock_guard<std::mutex> l(mutex_);
        return authorization_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::string authorization_;
};

HttpOptions plain_http() {
    HttpOptions options;
    options.timeout = std::chrono::milliseconds(10000);
    // The loopback server speaks plain HTTP, so the HTTPS rule has to be off unless a test is
    // about that rule.
    options.https_only = false;
    options.failure_text = "the test request failed";
    return options;
}

TEST(PostJson, SendsTheBodyAndHeadersAndAnswersWhateverTheStatus) {
    Loopback peer;
    const auto url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/echo";
    const auto r = post_json(url, R"({"a":"é"})", {"Authorization: Bearer k-123"}, plain_http());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, "application/json|{\"a\":\"é\"}");
    EXPECT_EQ(peer.authorization(), "Bearer k-123");
}

TEST(PostJson, AuthorizationNeverFollowsARedirectToAnotherHost) {
    Loopback target;
    Loopback first;
    // localhost is another host name than 127.0.0.1 for the client, though the same machine.
    const auto elsewhere = "http://localhost:" + std::to_string(target.port()) + "/echo";
    first.server().Post("/moved", [elsewhere](const httplib::Request&, httplib::Response& res) {
        // 307 tells the client to repeat the same method and body at the new address, so the
        // target can echo the JSON.
        res.status = 307;
        res.set_header("Location", elsewhere);
    });
    const auto r = post_json("http://127.0.0.1:" + std::to_string(first.port()) + "/moved", "{}",
                             {"Authorization: Bearer secret"}, plain_http());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, "application/json|{}");
    // The 201 and the echoed body prove that the request reached the target, so an empty value
    // means it came without the header.
    EXPECT_EQ(target.authorization(), "");
}

TEST(HttpsOnly, APlainAddressFailsWithTheCallersTextAndSendsNothing) {
    Loopback peer;
    HttpOptions options = plain_http();
    options.https_only = true;
    const auto url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/echo";
    const auto posted = post_json(url, "{}", {"Authorization: Bearer secret"}, options);
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().message().rfind("the test request failed: ", 0), 0u) << posted.error().message();
    // A request that got through would have stored its header here, so an empty value shows that
    // nothing was sent.
    EXPECT_EQ(peer.authorization(), "");
    const auto got = http_get(url, options);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message().rfind("the test request failed: ", 0), 0u);
}

}  // namespace
}  // namespace rec
