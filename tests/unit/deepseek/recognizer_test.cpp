/*
 * Walks the song recognition entry points up to the moment a request would leave the machine. The
 * service address points at a local port where no server is expected, so the wording of an error
 * tells how far a case got: a settings, file or lyrics message means it stopped early, and a
 * sending error means that all earlier checks passed. The default service settings and the two
 * outcome builders are checked without any request.
 */
#include <gtest/gtest.h>

#include "deepseek/recognizer.hpp"
#include "fakes/fake_app.hpp"

namespace rec {
namespace {

// Index and time line of one cue; a test appends the lyric text to get a complete subtitle.
constexpr const char* kCue = "1\n00:00:01,000 --> 00:00:02,000\n";

// Checks before anything is sent; a service that cannot be reached shows when a case got as
// far as the request.
TEST(RecognizeByLyrics, EntryChecks) {
    fakes::TempDir dir;
    fakes::write_text_file(dir / "one.srt", std::string(kCue) + "歌\n");
    fakes::write_text_file(dir / "ab.srt", std::string(kCue) + "a\nb\n");
    fakes::write_text_file(dir / "two.srt", std::string(kCue) + "晴天\n");
    fakes::write_text_file(dir / "text.srt", "不是字幕\n");
    ChatService nowhere;
    nowhere.url = "https://127.0.0.1:9/chat/completions";

    // The padded key must pass as a filled-in one, while the key of blanks in the table counts as
    // not configured.
    const RecognitionSettings on{true, " \u3000sk-test "};
    struct Case {
        const char* id;
        RecognitionSettings settings;
        std::string result;
    } cases[] = {
        {"missing", {false, "sk-test"}, "未启用歌词识曲，请在设置中开启"},
        {"two", {true, " \t "}, "未配置 DeepSeek API Key，请在设置中填写"},
        {"missing", on, "未找到同名字幕文件（missing.srt），请先添加歌词字幕"},
        {"one", on, "字幕文件中没有可用歌词内容"},
        {"ab", on, "字幕文件中没有可用歌词内容"},
        {"text", on, "字幕文件中没有可用歌词内容"},
        {"two", on, "DeepSeek 请求失败: error sending request for url (https://127.0.0.1:9/chat/completions)"},
    };
    for (const auto& c : cases) {
        const auto got = recognize_by_lyrics(dir.path(), c.id, c.settings, nowhere);
        ASSERT_FALSE(got.ok()) << c.id;
        EXPECT_EQ(got.error(), c.result) << c.id;
    }
}

TEST(RequestTitleGuess, RefusalsBeforeSending) {
    ChatService nowhere;
    nowhere.url = "https://127.0.0.1:9/chat/completions";
    EXPECT_EQ(request_title_guess(" \n", "晴天晴天", nowhere).error(), "未配置 DeepSeek API Key");
    const auto short_lyrics = request_title_guess("sk", " 歌 ", nowhere);
    // Lyrics that are too short are an answer, not an error: the result is ok, with recognized
    // false and a message to show. A blank key, by contrast, is an error.
    ASSERT_TRUE(short_lyrics.ok());
    EXPECT_FALSE(short_lyrics->recognized);
    EXPECT_EQ(short_lyrics->message, "歌词内容太短，无法识别");
    // A line break or DEL cannot stand in a header value, so building the request fails before any
    // connection is tried. That is why the text differs from the sending error of an unreachable
    // service. The split literal below keeps b out of the hex escape.
    EXPECT_EQ(request_title_guess("sk-a\nb", "晴天晴天", nowhere).error(), "DeepSeek 请求失败: builder error");
    EXPECT_EQ(request_title_guess("sk-a\x7f" "b", "晴天晴天", nowhere).error(), "DeepSeek 请求失败: builder error");
}

TEST(ChatServiceDefaults, TheProgramsOwnServiceAndLimits) {
    const ChatService product;
    EXPECT_EQ(product.url, "https://api.deepseek.com/chat/completions");
    EXPECT_EQ(std::string(kDeepseekModel), "deepseek-chat");
    EXPECT_TRUE(product.ca_file.empty()) << "the system's trust store";
    EXPECT_EQ(product.head_limit, std::chrono::seconds(60));
    EXPECT_EQ(product.body_limit, std::chrono::seconds(60));
}

TEST(RecognitionOutcomes, Builders) {
    const auto yes = recognized_outcome("A/B");
    EXPECT_TRUE(yes.recognized);
    // The title keeps its slash for display; just the file name has it replaced.
    EXPECT_EQ(yes.title, "A/B");
    EXPECT_EQ(yes.file_name, "A B.wav");
    EXPECT_FALSE(yes.artist.has_value());
    EXPECT_FALSE(yes.message.has_value());
    const auto no = unrecognized_outcome("m");
    EXPECT_FALSE(no.recognized);
    EXPECT_EQ(no.message, "m");
    EXPECT_FALSE(no.title || no.file_name || no.artist);
}

}  // namespace
}  // namespace rec
