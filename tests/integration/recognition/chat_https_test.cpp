// The title request against a loopback HTTPS service that plays the chat-completions service.
#include <gtest/gtest.h>

#include <atomic>

#include "deepseek/title_request.hpp"
#include "fakes/chat_service_fixture.hpp"

namespace rec {
namespace {

using namespace std::chrono_literals;
using fakes::ChatServiceFixture;

// Sends title requests through request_title_guess to a loopback HTTPS server and checks both ends
// of the exchange. Each test first sets what the server answers, then passes the settings from
// chat.service() to the call, and last compares the title or the exact error text. Where the
// sending side matters, the test also looks at the requests that the fixture has stored. The
// replies cover the range from a good title to error statuses, stalls, oversized bodies, redirects
// and a certificate that does not verify.
class ChatService_ : public ::testing::Test {
protected:
    // Must stay declared before chat: members are initialised in this order, and chat's
    // initializer reads dir.path(). In reverse order the directory would also be gone before the
    // server that was given it.
    fakes::TempDir dir;
    ChatServiceFixture chat{dir.path()};
};

TEST_F(ChatService_, TheRequestAsTheServiceReceivesIt) {
    chat.reply_title("晴天");
    // Both arguments carry blanks at their ends, the key even an ideographic space (U+3000). The
    // expected header and body below hold neither, while the line break between the two lyric
    // lines stays.
    const auto got = request_title_guess("\u3000 sk-test-123 \n", "\n第一句\n第二句 \n", chat.service());
    ASSERT_TRUE(got.ok()) << got.error();
    const auto requests = chat.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/chat/completions");
    EXPECT_EQ(r.version, "HTTP/1.1");
    // Compared as one string, so the order of the keys and the spelling of 0.2 count too. In these
    // raw literals \n is a backslash and an n, which is the JSON escape as it travels.
    const std::string body =
        R"({"messages":[{"content":"你是音乐识别助手。根据用户提供的歌词前几行（纯文本，无时间轴），推断最可能的歌曲名称。)"
        R"(只返回 JSON，格式为 {\"title\":\"歌名\"}。若无法判断歌名，title 返回空字符串。不要输出其它文字。","role":"system"},)"
        R"({"content":"请根据以下歌词识别歌名：\n\n第一句\n第二句","role":"user"}],"model":"deepseek-chat",)"
        R"("response_format":{"type":"json_object"},"temperature":0.2,"thinking":{"type":"disabled"}})";
    EXPECT_EQ(r.body, body);
    const std::multimap<std::string, std::string> headers = {
        {"Accept", "*/*"},
        {"Authorization", "Bearer sk-test-123"},
        {"Content-Length", std::to_string(body.size())},
        {"Content-Type", "application/json"},
        {"Host", "127.0.0.1:" + chat.url().substr(18, chat.url().find('/', 18) - 18)},
    };
    EXPECT_EQ(r.headers, headers);
}

TEST_F(ChatService_, TheReplyTable) {
    // Longer than the 120 characters that the format error quotes, so the row that uses it shows
    // the cut.
    const std::string plain200(200, 'x');
    struct Case {
        const char* what;
        int status;
        std::string body;
        std::string result;  // "title: T", "not recognised: M" or the error text
    };
    // Error texts are compared to the letter, positions included: column 38 is the last letter of
    // null, and column 10 is the closing brace of {"id":"x"}. The 502 page loses the line breaks
    // around it, but the 401 message keeps its trailing blank. The \xff stands in an ordinary
    // literal because a raw one would keep it as four characters.
    const Case cases[] = {
        {"a title", 200, ChatServiceFixture::chat_body(R"({"title":"晴天"})"), "title: 晴天"},
        {"a title with blanks around", 200, ChatServiceFixture::chat_body(R"({"title":"  晴天 "})"), "title: 晴天"},
        {"in a code fence", 200, ChatServiceFixture::chat_body("```json\n{\"title\": \"晴天\"}\n```"), "title: 晴天"},
        {"after a sentence", 200, ChatServiceFixture::chat_body("这首歌是：{\"title\":\"晴天\"}"), "title: 晴天"},
        {"empty title", 200, ChatServiceFixture::chat_body(R"({"title":""})"), "not recognised: DeepSeek 未能根据歌词识别到歌名"},
        {"blank title", 200, ChatServiceFixture::chat_body(R"({"title":" \u3000 "})"),
         "not recognised: DeepSeek 未能根据歌词识别到歌名"},
        {"another key", 200, ChatServiceFixture::chat_body(R"({"name":"晴天"})"), "not recognised: DeepSeek 未能根据歌词识别到歌名"},
        {"null title", 200, ChatServiceFixture::chat_body(R"({"title":null})"), R"(DeepSeek 返回格式异常: {"title":null})"},
        {"two objects", 200, ChatServiceFixture::chat_body(R"({"title":"a"} {"title":"b"})"),
         R"(DeepSeek 返回格式异常: {"title":"a"} {"title":"b"})"},
        {"braces reversed", 200, ChatServiceFixture::chat_body("} 晴天 {"), "DeepSeek 返回格式异常: } 晴天 {"},
        {"200 characters of plain text", 200, ChatServiceFixture::chat_body(plain200),
         "DeepSeek 返回格式异常: " + std::string(120, 'x')},
        {"empty choices", 200, R"({"choices":[]})", "DeepSeek 返回格式异常: 回复中没有 choices"},
        {"no content", 200, R"({"choices":[{"message":{"role":"assistant"}}]})", "DeepSeek 返回格式异常: 回复内容为空"},
        {"blank content", 200, ChatServiceFixture::chat_body(" \n "), "DeepSeek 返回格式异常: 回复内容为空"},
        {"a second choice is not read", 200,
         R"({"choices":[{"message":{"content":"{\"title\":\"一\"}"}},{"message":{"content":"{\"title\":\"二\"}"}}]})",
         "title: 一"},
        {"null content", 200, R"({"choices":[{"message":{"content":null}}]})",
         "解析 DeepSeek 响应失败: invalid type: null, expected a string at line 1 column 38"},
        {"401 with an error body", 401, R"({"error":{"message":"Authentication Fails (no such user) ","type":"x"}})",
         "DeepSeek API 错误 (401 Unauthorized): Authentication Fails (no such user) "},
        {"502 with an HTML page", 502, "\n<html><body>\n<h1>502 Bad Gateway</h1>\n</body></html>\n",
         "DeepSeek API 错误 (502 Bad Gateway): <html><body>\n<h1>502 Bad Gateway</h1>\n</body></html>"},
        {"500 empty", 500, "", "DeepSeek API 错误 (500 Internal Server Error): "},
        {"429", 429, R"({"error":{"message":"Rate limit"}})", "DeepSeek API 错误 (429 Too Many Requests): Rate limit"},
        {"200 with a body that is no JSON", 200, "<html>ok</html>",
         "解析 DeepSeek 响应失败: syntax error while parsing value - invalid literal at line 1 column 1"},
        {"200 without choices", 200, R"({"id":"x"})", "解析 DeepSeek 响应失败: missing field `choices` at line 1 column 10"},
        {"invalid UTF-8 is replaced", 200,
         R"({"choices":[{"message":{"content":"{\"title\":\"晴)" "\xff" R"(天\"}"}}]})", "title: 晴\uFFFD天"},
    };
    for (const auto& c : cases) {
        chat.reply({c.status, c.body});
        const auto got = request_title_guess("sk", "晴天晴天", chat.service());
        std::string result;
        // Folds the three outcomes into one string to compare with the table. The "?" turns a
        // missing title or message into a readable mismatch instead of an exception.
        if (!got) result = got.error();
        else if (got->recognized) result = "title: " + got->title.value_or("?");
        else result = "not recognised: " + got->message.value_or("?");
        EXPECT_EQ(result, c.result) << c.what;
        if (got && got->recognized) {
            EXPECT_EQ(got->file_name, got->title.value() + ".wav") << c.what;
        }
    }
}

TEST_F(ChatService_, TimeLimitsForTheHeadAndForTheBody) {
    // The handler holds back the whole response, so the 300 ms run out before a status line
    // arrives.
    chat.reply_with([this](const httplib::Request&, httplib::Response&) { chat.wait_for_release(); });
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(request_title_guess("sk", "晴天晴天", chat.service(300ms)).error(),
              "DeepSeek 请求失败: error sending request for url (" + chat.url() + ")");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    chat.reply_with([this](const httplib::Request&, httplib::Response& res) {
        // Announces 100 bytes, sends the 11 of {"choices": and then stalls. The client already has
        // the head, so the same limit now expires while it reads the body, which gives a different
        // error text.
        res.set_content_provider(100, "application/json", [this](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset == 0) return sink.write("{\"choices\":", 11);
            chat.wait_for_release();
            return false;
        });
    });
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(request_title_guess("sk", "晴天晴天", chat.service(300ms)).error(),
              "读取 DeepSeek 响应失败: error decoding response body");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// A reply larger than any chat answer ends the request at once, announced or not, and nothing of
// it is kept; one just within the limit is read.
TEST_F(ChatService_, AReplyLargerThanTheLimitEndsTheRequest) {
    const std::string too_large = "DeepSeek 请求失败: response body larger than 1048576 bytes, the request was ended for url (" +
                                  chat.url() + ")";
    // Blanks after a JSON value are valid, so only the size can make the padded replies fail.
    // Added to a complete answer, this 1 MiB goes over the limit by the length of that answer.
    const std::string padding(1024 * 1024, ' ');
    chat.reply({200, ChatServiceFixture::chat_body(R"({"title":"晴天"})") + padding});
    EXPECT_EQ(request_title_guess("sk", "晴天晴天", chat.service()).error(), too_large) << "announced";

    // Atomic because the server's thread adds to it while the test's thread reads it.
    std::atomic<std::size_t> sent{0};
    chat.reply_with([&](const httplib::Request&, httplib::Response& res) {
        // A chunked reply has no Content-Length, so the client can notice the excess only by
        // counting what it has read.
        res.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
            // Ends the stream at some point even if the client never hangs up, so that a failure
            // does not become an endless test.
            if (sent > 100u * 1024 * 1024) return false;
            const std::string chunk(64 * 1024, ' ');
            // A failed write means that the connection is gone. Returning before the addition
            // keeps sent to the chunks that were accepted.
            if (!sink.write(chunk.data(), chunk.size())) return false;
            sent += chunk.size();
            return true;
        });
    });
    const auto started = std::chrono::steady_clock::now();
    // The 10 s allowed here are well above the 2 s checked below, so a pass cannot come from the
    // time limit.
    EXPECT_EQ(request_title_guess("sk", "晴天晴天", chat.service(10s)).error(), too_large) << "streamed";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    // More than the 1 MiB limit, because data already in the socket buffers counts as sent
    // although the client does not read it.
    EXPECT_LT(sent.load(), 8u * 1024 * 1024) << "the service went on sending";

    const std::string body = ChatServiceFixture::chat_body(R"({"title":"晴天"})");
    // Pads the reply to exactly 1,048,576 bytes: a body equal to the limit is still accepted.
    chat.reply({200, body + std::string(1024 * 1024 - body.size(), ' ')});
    const auto at_limit = request_title_guess("sk", "晴天晴天", chat.service());
    ASSERT_TRUE(at_limit.ok()) << at_limit.error();
    EXPECT_EQ(at_limit->title, "晴天");

    // A title within the reply's limit but far longer than any song's reaches the page cut.
    chat.reply({200, ChatServiceFixture::chat_body(json{{"title", "晴" + std::string(300000, 'a')}}.dump())});
    const auto long_title = request_title_guess("sk", "晴天晴天", chat.service());
    ASSERT_TRUE(long_title.ok()) << long_title.error();
    // One character plus 399 makes 400. The cut counts characters and not bytes, since the first
    // one alone takes three bytes in UTF-8.
    EXPECT_EQ(long_title->title, "晴" + std::string(399, 'a'));
}

TEST_F(ChatService_, AKeyWithALineBreakSendsNothing) {
    chat.reply_title("晴天");
    // The control characters are inside the key, where trimming the ends does not reach them. In a
    // header, a line break would begin a new line, as the second key tries with X-Other.
    for (const char* key : {"sk-a\nb", "sk-a\r\nX-Other: 1", "sk\tx"})
        EXPECT_EQ(request_title_guess(key, "晴天晴天", chat.service()).error(), "DeepSeek 请求失败: builder error") << key;
    EXPECT_TRUE(chat.requests().empty());
}

TEST_F(ChatService_, ARedirectToAnotherPortDoesNotCarryTheKey) {
    std::mutex m;
    std::vector<fakes::ReceivedRequest> seen;
    const std::string other = chat.start_other([&](const httplib::Request& req, httplib::Response& res) {
        {
            // The second server's thread fills the list. The entry is stored before the reply is
            // set, so it is there once the request has returned.
            std::lock_guard<std::mutex> l(m);
            seen.push_back(ChatServiceFixture::received(req));
        }
        res.set_content(ChatServiceFixture::chat_body(R"({"title":"晴天"})"), "application/json");
    });
    chat.reply_with([&](const httplib::Request&, httplib::Response& res) {
        // A 307 keeps the method and the body, so the second server receives the same POST and can
        // answer with the title.
        res.status = 307;
        res.set_header("Location", other + "/chat/completions");
    });
    const auto got = request_title_guess("sk-secret", "晴天晴天", chat.service());
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->title, "晴天");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].headers.count("Authorization"), 0u);
    EXPECT_EQ(chat.requests().at(0).headers.find("Authorization")->second, "Bearer sk-secret");

    // Only https is followed.
    chat.reply_with([&](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", "http://127.0.0.1:9/chat/completions");
    });
    // The error names the address first asked, not the target of the redirect.
    EXPECT_EQ(request_title_guess("sk-secret", "晴天晴天", chat.service()).error(),
              "DeepSeek 请求失败: error following redirect for url (" + chat.url() + ")");
}

TEST_F(ChatService_, AnUntrustedCertificateFailsTheRequest) {
    chat.reply_title("晴天");
    // A copy, so clearing the file changes this one call and not the fixture's own settings.
    ChatService untrusted = chat.service();
    untrusted.ca_file.clear();  // the system's store does not know the test's certificate
    EXPECT_EQ(request_title_guess("sk", "晴天晴天", untrusted).error(),
              "DeepSeek 请求失败: error sending request for url (" + chat.url() + ")");
}

}  // namespace
}  // namespace rec
