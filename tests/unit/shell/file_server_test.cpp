/*
 * Exercises FileServer end to end over loopback HTTP against a throwaway folder tree. The fixture
 * lays out recordings, links and a file outside the recordings folder, starts the server on that
 * folder and points an httplib client at its port. Tests build addresses from the server's token
 * and the percent-encoded absolute path, then check status, headers and body. A raw socket helper
 * covers connections that httplib would not produce, such as half a request.
 */
#include "shell/file_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace fs = std::filesystem;
using rec::shell::FileServer;

namespace {

// Leaves unreserved URL characters and '/' alone and writes other bytes as % and two hex digits:
// '#' is 0x23, so it becomes %23. The unsigned char matters: where char is signed, bytes from 0x80
// up would be negative, which isalnum does not accept and which would index hex out of bounds.
std::string percent_encoded(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte 256
// is (1792 + 1) & 0xff = 1. A block served from the wrong offset can therefore show up in a
// comparison.
std::string bytes_of(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return s;
}

void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A raw connection to the server that sends what it is given and then holds still.
struct Idle {
    int fd = -1;
    Idle(int port, const std::string& sent) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect";
        // MSG_NOSIGNAL turns a write to a connection the server already closed into an error
        // return; otherwise SIGPIPE would end the whole test program.
        if (!sent.empty() && ::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sent.size()))
            ADD_FAILURE() << "send";
    }
    ~Idle() { ::close(fd); }
    // True when the server closed the connection (after whatever answer it sent) within the time.
    bool closed_within(std::chrono::milliseconds limit) const {
        timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // Zero is the orderly end of the stream. Data, such as an answer to the request, is
            // read and dropped to get there; a timeout gives -1 and ends as false.
            if (n == 0) return true;
            if (n < 0) return false;
        }
    }
};

class FileServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests that run side by side out of each other's
        // folders.
        dir = fs::temp_directory_path() / ("file-server-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        root = dir / "data" / "recordings";
        fs::create_directories(root);
        write(root / "song.wav", bytes_of(1000));
        write(root / "a #?%b 100%.mp3", "mp3 bytes");
        // Sits one level above the recordings, and its word "secret" lets a test detect that a
        // refused request leaked it.
        write(dir / "data" / "settings.json", "{\"secret\":1}");
        fs::create_directory(root / "folder");
        fs::create_symlink(dir / "data" / "settings.json", root / "leaves.wav");
        fs::create_symlink(root / "song.wav", root / "alias.wav");
        ::mkfifo((root / "pipe.wav").c_str(), 0600);
        auto started = FileServer::start(root);
        ASSERT_TRUE(started.ok()) << started.error();
        server = std::move(started.value());
        client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    }
    void TearDown() override {
        // The client goes first, then the server, and the folder last, so nothing is served from a
        // tree that is being deleted.
        client.reset();
        server.reset();
        fs::remove_all(dir);
    }

    // No slash is added after the token because the absolute path brings its own: the result reads
    // /TOKEN/tmp/... for a file under /tmp.
    std::string address(const fs::path& file) const {
        return "/" + server->token() + percent_encoded(file.string());
    }
    httplib::Result get(const std::string& path, httplib::Headers headers = {}) {
        return client->Get(path.c_str(), headers);
    }

    fs::path dir, root;
    std::unique_ptr<FileServer> server;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(FileServerTest, ServesOnlyRegularFilesInsideTheRecordingsFolder) {
    struct Case {
        std::string what;
        std::string path;
        int status;
    };
    const std::string token = server->token();
    // The rows that aim at settings.json name a file that exists, so their 404 cannot be put down
    // to a missing file. The %2e%2e row is spelled by hand because percent_encoded leaves dots
    // alone, and the %00 row would reach song.wav if the name were cut at the NUL. Opening the
    // fifo for reading would block without a writer.
    const std::vector<Case> cases = {
        {"a recording", address(root / "song.wav"), 200},
        {"a name with # ? % and blanks", address(root / "a #?%b 100%.mp3"), 200},
        {"a query is ignored", address(root / "song.wav") + "?t=1700000000000", 200},
        {"a symlink that stays inside", address(root / "alias.wav"), 200},
        {"wrong token", "/" + std::string(token.size(), '0') + percent_encoded((root / "song.wav").string()), 404},
        {"no token", percent_encoded((root / "song.wav").string()), 404},
        {"token without the path", "/" + token, 404},
        {"dot-dot out of the folder", address(root / ".." / "settings.json"), 404},
        {"encoded dot-dot", "/" + token + percent_encoded(root.string()) + "/%2e%2e/settings.json", 404},
        {"a symlink that leaves the folder", address(root / "leaves.wav"), 404},
        {"a file outside", address(dir / "data" / "settings.json"), 404},
        {"the folder itself", address(root), 404},
        {"a folder inside", address(root / "folder"), 404},
        {"a fifo inside", address(root / "pipe.wav"), 404},
        {"a missing file", address(root / "gone.wav"), 404},
        {"a NUL byte", "/" + token + percent_encoded(root.string()) + "/song.wav%00.txt", 404},
        {"a relative path", "/" + token + "song.wav", 404},
    };
    for (const auto& c : cases) {
        auto res = get(c.path);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what;
        if (c.status != 200) {
            EXPECT_EQ(res->body.find("secret"), std::string::npos) << c.what;
        }
    }
    auto whole = get(address(root / "song.wav"));
    EXPECT_EQ(whole->body, bytes_of(1000));
    EXPECT_EQ(whole->get_header_value("Content-Type"), "audio/wav");
    EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");
    // The stored text is not MP3 data, so the type has to come from the name.
    EXPECT_EQ(get(address(root / "a #?%b 100%.mp3"))->get_header_value("Content-Type"), "audio/mpeg");
}

TEST_F(FileServerTest, ChecksTheHostHeader) {
    const std::vector<std::string> hosts = {"localhost:" + std::to_string(server->port()), "evil.example",
                                            "127.0.0.1", "127.0.0.1:1"};
    for (const auto& host : hosts) {
        httplib::Client c("127.0.0.1", server->port());
        auto res = c.Get(address(root / "song.wav").c_str(), {{"Host", host}});
        ASSERT_TRUE(res) << host;
        EXPECT_EQ(res->status, 403) << host;
        EXPECT_TRUE(res->body.empty()) << host;
    }
}

// Ranges include both ends, and offsets run from 0 to 999. 990-5000 is clipped to 990-999, -10
// starts at 1000 - 10 = 990, and -5000 covers the whole file yet stays a 206. A start at 1000 is
// already past the end, giving 416 with the size; the malformed rows expect 416 without a
// Content-Range.
TEST_F(FileServerTest, AnswersOneByteRangeAndRefusesUnsatisfiableOnes) {
    const std::string all = bytes_of(1000);
    struct Case {
        std::string range;
        int status;
        std::string content_range;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"bytes=100-199", 206, "bytes 100-199/1000", all.substr(100, 100)},
        {"bytes=900-", 206, "bytes 900-999/1000", all.substr(900)},
        {"bytes=0-0", 206, "bytes 0-0/1000", all.substr(0, 1)},
        {"bytes=990-5000", 206, "bytes 990-999/1000", all.substr(990)},
        {"bytes=-10", 206, "bytes 990-999/1000", all.substr(990)},
        {"bytes=-5000", 206, "bytes 0-999/1000", all},
        {"bytes=1000-1100", 416, "bytes */1000", ""},
        {"bytes=5000-", 416, "bytes */1000", ""},
        {"bytes=5-2", 416, "", ""},
        {"lines=1-2", 416, "", ""},
        {"bytes=0-1,5-6", 200, "", all},  // several ranges: the whole file
    };
    for (const auto& c : cases) {
        auto res = get(address(root / "song.wav"), {{"Range", c.range}});
        ASSERT_TRUE(res) << c.range;
        EXPECT_EQ(res->status, c.status) << c.range;
        EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range) << c.range;
        EXPECT_EQ(res->body, c.body) << c.range;
    }
}

TEST_F(FileServerTest, HeadGivesTheLengthWithoutTheBody) {
    auto res = client->Head(address(root / "song.wav").c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Length"), "1000");
    EXPECT_TRUE(res->body.empty());
    // 10-19 includes both ends, hence 10 bytes; the length is that of the range, not of the file.
    auto ranged = client->Head(address(root / "song.wav").c_str(), {{"Range", "bytes=10-19"}});
    EXPECT_EQ(ranged->status, 206);
    EXPECT_EQ(ranged->get_header_value("Content-Length"), "10");
}

TEST_F(FileServerTest, StreamsALargeFileInChunks) {
    const std::string big = bytes_of(3 * 1024 * 1024 + 17);
    write(root / "long.wav", big);
    std::size_t pieces = 0;
    std::string got;
    auto res = client->Get(address(root / "long.wav").c_str(), [&](const char* data, std::size_t n) {
        ++pieces;
        got.append(data, n);
        return true;
    });
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(got, big);
    EXPECT_GT(pieces, 1u);
}

TEST_F(FileServerTest, TheAddressCarriesTheBoundPortAndA128BitToken) {
    EXPECT_EQ(server->base_url(), "http://127.0.0.1:" + std::to_string(server->port()) + "/" + server->token());
    EXPECT_EQ(server->token().size(), 32u);
    auto other = FileServer::start(root);
    ASSERT_TRUE(other.ok());
    EXPECT_NE(other.value()->token(), server->token());
}

TEST_F(FileServerTest, IdleAndSlowClientsNeverStarveThePlayer) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
    struct Case {
        std::string what;
        std::string sent;
        bool check_closing;  // (checked for one head and one idle kept-alive case: each waits)
    };
    const std::vector<Case> cases = {
        {"connected, nothing sent", "", false},
        {"the request line only", "GET /x HTTP/1.1\r\n", true},
        {"half a header", "GET /x HTTP/1.1\r\nHo", false},
        {"a whole request, then kept alive", "GET /x HTTP/1.1\r\n" + host + "\r\n", true},
    };
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<Idle>> idle;
        // All 64 stay open while the player asks, and are closed when the vector goes out of scope
        // at the end of the round, before the next case starts.
        for (int i = 0; i < 64; ++i) idle.push_back(std::make_unique<Idle>(server->port(), c.sent));
        // Started after the idle connections are up, so only the player's own connect and request
        // are timed.
        const auto start = std::chrono::steady_clock::now();
        httplib::Client player("127.0.0.1", server->port());
        auto res = player.Get(address(root / "song.wav").c_str());
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, 200) << c.what;
        EXPECT_LT(took, std::chrono::seconds(1)) << c.what;
        // A connection that stalls gives its place up within a few seconds.
        if (c.check_closing) { EXPECT_TRUE(idle.back()->closed_within(std::chrono::seconds(5))) << c.what; }
    }
}

}  // namespace
