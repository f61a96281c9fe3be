#pragma once
// A loopback HTTPS service that plays the chat-completions service: a certificate made for the
// test (trusted by the test alone), port 0, scripted replies, and a record of every request as
// it arrived. Link PkgConfig::HTTPLIB and OpenSSL.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "deepseek/title_request.hpp"
#include "fakes/fake_app.hpp"

namespace rec::fakes {

struct ReceivedRequest {
    std::string method, path, version, body;
    std::multimap<std::string, std::string> headers;  // as sent, without the server's own entries
};

class ChatServiceFixture {
public:
    // What a route answers: status, body and content type; or a handler of its own.
    struct Reply {
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
    };
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit ChatServiceFixture(const std::filesystem::path& dir) {
        const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '" +
                                (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() +
                                "' -days 2 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make the test certificate");
        ca_file = (dir / "cert.pem").string();
        key_file = (dir / "key.pem").string();
        main = start([this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    }

    ~ChatServiceFixture() {
        release();
        for (auto* s : {&main, &other}) stop(*s);
    }

    // The service as the recogniser sees it, with short limits.
    ChatService service(std::chrono::milliseconds limit = std::chrono::milliseconds(1500)) const {
        ChatService s;
        s.url = url();
        s.ca_file = ca_file;
        s.head_limit = limit;
        s.body_limit = limit;
        return s;
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(main.port) + "/chat/completions"; }

    // Every request answers this from now on.
    void reply(Reply r) {
        std::lock_guard<std::mutex> l(mutex_);
        handler_ = [r](const httplib::Request&, httplib::Response& res) {
            res.status = r.status;
            res.set_content(r.body, r.content_type);
        };
    }
    void reply_with(Handler h) {
        std::lock_guard<std::mutex> l(mutex_);
        handler_ = std::move(h);
    }
    // A successful reply whose first choice holds content.
    static std::string chat_body(const std::string& content) {
        return json{{"choices", json::array({json{{"message", {{"content", content}}}}})}}.dump();
    }
    void reply_title(const std::string& title) { reply({200, chat_body(json{{"title", title}}.dump())}); }

    // Blocks a handler until release() (or the fixture's end).
    void wait_for_release() {
        std::unique_lock<std::mutex> l(mutex_);
        cv_.wait(l, [this] { return released_; });
    }
    void release() {
        {
            std::lock_guard<std::mutex> l(mutex_);
            released_ = true;
        }
        cv_.notify_all();
    }

    // A second loopback service on another port, answering with its own handler.
    std::string start_other(Handler h) {
        other = start(std::move(h));
        return "https://127.0.0.1:" + std::to_string(other.port);
    }

    std::vector<ReceivedRequest> requests() const {
        std::lock_guard<std::mutex> l(mutex_);
        return requests_;
    }
    static ReceivedRequest received(const httplib::Request& req) {
        ReceivedRequest r{req.method, req.path, req.version, req.body, {}};
        for (const auto& [k, v] : req.headers)
            if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT") r.headers.emplace(k, v);
        return r;
    }

    std::string ca_file, key_file;

private:
    struct Running {
        std::unique_ptr<httplib::SSLServer> server;
        std::thread thread;
        int port = 0;
    };

    Running start(Handler h) {
        Running r;
        r.server = std::make_unique<httplib::SSLServer>(ca_file.c_str(), key_file.c_str());
        if (!r.server->is_valid()) throw std::runtime_error("the test HTTPS server is not valid");
        r.server->Post(".*", h);
        r.server->Get(".*", h);
        r.port = r.server->bind_to_any_port("127.0.0.1");
        r.thread = std::thread([s = r.server.get()] { s->listen_after_bind(); });
        while (!r.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return r;
    }
    static void stop(Running& r) {
        if (!r.server) return;
        r.server->stop();
        if (r.thread.joinable()) r.thread.join();
    }

    void answer(const httplib::Request& req, httplib::Response& res) {
        Handler h;
        {
            std::lock_guard<std::mutex> l(mutex_);
            requests_.push_back(received(req));
            h = handler_;
        }
        if (h) h(req, res);
        else res.status = 500;
    }

    Running main, other;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
    Handler handler_;
    std::vector<ReceivedRequest> requests_;
};

}  // namespace rec::fakes
