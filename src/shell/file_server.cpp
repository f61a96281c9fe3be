#include "shell/file_server.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "common/text.hpp"

namespace rec::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kMaxConnections = 128;
constexpr auto kHeaderPause = std::chrono::seconds(2);
constexpr auto kKeepAliveIdle = std::chrono::seconds(2);

std::optional<std::string> random_token() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
    std::string hex;
    char buf[3];
    for (unsigned char b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    return hex;
}

bool same_text(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

const char* media_type(const fs::path& path) {
    const std::string ext = ascii_lower(path.extension().string());
    if (ext == ".wav") return "audio/wav";
    if (ext == ".mp3") return "audio/mpeg";
    return "application/octet-stream";
}

// The real path of `requested` when it is a regular file inside root; the file open for reading.
struct OpenFile {
    int fd = -1;
    std::uint64_t size = 0;
    fs::path real;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

std::shared_ptr<OpenFile> open_inside(const fs::path& root, const std::string& requested) {
    if (requested.find('\0') != std::string::npos || requested.empty() || requested[0] != '/')
        return nullptr;
    std::error_code ec;
    fs::path real = fs::canonical(requested, ec);
    if (ec) return nullptr;
    const std::string prefix = root.string() + "/";
    if (!real.string().starts_with(prefix)) return nullptr;
    auto file = std::make_shared<OpenFile>();
    // O_NONBLOCK: opening a FIFO must not hang the request; only regular files are served.
    file->fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file->fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    file->size = static_cast<std::uint64_t>(st.st_size);
    file->real = std::move(real);
    return file;
}

// What part of a file of `size` bytes a request's ranges ask for. One range is answered
// (partial), none or several give the whole file; a range that starts past the end, or an
// empty suffix, is unsatisfiable.
struct ByteSpan {
    bool satisfiable = true;
    bool partial = false;
    std::uint64_t first = 0, length = 0;
};

ByteSpan resolve_range(const httplib::Ranges& ranges, std::uint64_t size) {
    if (ranges.size() != 1) return {true, false, 0, size};
    const auto [a, b] = ranges.front();  // -1 marks an open side
    if (a < 0) {                         // the last b bytes
        if (b <= 0 || size == 0) return {false};
        const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(b), size);
        return {true, true, size - n, n};
    }
    const auto first = static_cast<std::uint64_t>(a);
    if (first >= size) return {false};
    std::uint64_t last = size - 1;
    if (b >= 0) last = std::min<std::uint64_t>(last, static_cast<std::uint64_t>(b));
    return {true, true, first, last - first + 1};
}

// Each accepted connection is served on a thread of its own, so a client that holds its
// connection idle or trickles its request ties up only its own place, never the player's. At
// most kMaxConnections are served at once; further ones wait in order for a free place while
// the accept loop goes on.
class ConnectionThreads final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        std::lock_guard<std::mutex> l(mutex_);
        waiting_.push_back(std::move(fn));
        if (running_ >= kMaxConnections) return;
        ++running_;
        std::thread([this] { serve(); }).detach();
    }

    // Waits until every connection has ended (each ends within its timeouts).
    void shutdown() override {
        std::unique_lock<std::mutex> l(mutex_);
        ended_.wait(l, [this] { return running_ == 0; });
    }

private:
    void serve() {
        std::unique_lock<std::mutex> l(mutex_);
        while (!waiting_.empty()) {
            auto fn = std::move(waiting_.front());
            waiting_.pop_front();
            l.unlock();
            try {
                fn();
            } catch (...) {  // a failed connection ends alone
            }
            l.lock();
        }
        if (--running_ == 0) ended_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable ended_;
    std::deque<std::function<void()>> waiting_;
    std::size_t running_ = 0;
};

}  // namespace

Result<std::unique_ptr<FileServer>, std::string> FileServer::start(const fs::path& root) {
    std::unique_ptr<FileServer> s(new FileServer());
    std::error_code ec;
    s->root_ = fs::canonical(root, ec);
    if (ec) return "file server: " + ec.message();
    auto token = random_token();
    if (!token) return std::string("file server: no random bytes");
    s->token_ = *token;
    s->server_ = std::make_unique<httplib::Server>();
    s->server_->new_task_queue = [] { return new ConnectionThreads(); };
    // A request's head must arrive without long pauses, and an idle kept-alive connection soon
    // gives its place up; the player simply connects again.
    s->server_->set_read_timeout(kHeaderPause);
    s->server_->set_keep_alive_timeout(kKeepAliveIdle.count());
    s->install_routes();
    int listener = -1;
    s->server_->set_socket_options([&listener](socket_t sock) {
        httplib::default_socket_options(sock);
        listener = sock;
    });
    s->port_ = s->server_->bind_to_any_port("127.0.0.1");
    if (s->port_ <= 0) return std::string("file server: cannot bind 127.0.0.1");
    // The library listens with a backlog of 5: a burst of connections (idle ones included) would
    // leave the player's connection waiting a second for its handshake to be tried again.
    if (listener >= 0) ::listen(listener, SOMAXCONN);
    httplib::Server* server = s->server_.get();
    s->thread_ = std::make_unique<std::thread>([server] { server->listen_after_bind(); });
    // A stop before the loop runs would be lost, so wait for it to run.
    for (int i = 0; i < 5000 && !server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!server->is_running()) return std::string("file server: the listener did not start");
    return s;
}

FileServer::~FileServer() {
    if (server_) server_->stop();
    if (thread_ && thread_->joinable()) thread_->join();
}

std::string FileServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + token_;
}

void FileServer::install_routes() {
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        // We answer ranges ourselves (one range, or the whole file); the library's own range
        // handling must not touch the body a second time.
        auto ranges = req.ranges;
        const_cast<httplib::Request&>(req).ranges.clear();

        if (req.get_header_value("Host") != "127.0.0.1:" + std::to_string(port_)) {
            res.status = 403;
            return;
        }
        const std::string prefix = "/" + token_ + "/";
        if (req.path.size() < prefix.size() || !same_text(req.path.substr(0, prefix.size()), prefix)) {
            res.status = 404;
            return;
        }
        auto file = open_inside(root_, req.path.substr(prefix.size() - 1));
        if (!file) {
            res.status = 404;
            return;
        }

        res.set_header("Accept-Ranges", "bytes");
        res.set_header("Cache-Control", "no-store");
        const ByteSpan span = resolve_range(ranges, file->size);
        if (!span.satisfiable) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(file->size));
            return;
        }
        const std::uint64_t first = span.first, length = span.length;
        res.status = span.partial ? 206 : 200;
        if (span.partial) {
            res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                std::to_string(first + length - 1) + "/" +
                                                std::to_string(file->size));
        }
        res.set_content_provider(
            length, media_type(file->real),
            [file, first](std::size_t offset, std::size_t want, httplib::DataSink& sink) {
                std::string buf(std::min(want, kChunk), '\0');
                ssize_t got = ::pread(file->fd, buf.data(), buf.size(), static_cast<off_t>(first + offset));
                if (got <= 0) return false;  // the file shrank or failed: end the connection
                return sink.write(buf.data(), static_cast<std::size_t>(got));
            });
    });
}

}  // namespace rec::shell
