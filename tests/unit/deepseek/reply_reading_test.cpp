/*
 * Covers both ends of the exchange with the chat service: the exact request body, and how replies
 * are read into records, song guesses and error texts. Replies are read strictly, with a position
 * in each description, because a malformed answer must be told apart from one without a title. The
 * record readers work on complete JSON, whereas extract_song_guess first finds the object inside
 * surrounding prose.
 */
#include <gtest/gtest.h>

#include "deepseek/reply_records.hpp"
#include "deepseek/title_request.hpp"

namespace rec {
namespace {

TEST(ChatRecords, StrictReadingTable) {
    struct Case {
        const char* body;
        std::string result;  // the first content, or "error: " and the description
    };
    // A record may be an object or an array of its fields in order, so [[[["a"]]]] reads as
    // response, choices, choice, message, content. Unknown keys are skipped. A missing content
    // counts as empty, but null, a repeated key or a surplus array element is an error. Positions
    // mark where the reader stood: the duplicate is reported at column 47, the closing quote of
    // the second "content" key.
    const Case cases[] = {
        {R"({"choices":[{"message":{"content":"a"}},{"message":{"content":"b"}}]})", "a"},
        {R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":"a","x":[1,{"y":null}]}}]})", "a"},
        {R"({"choices":[{"message":{}}]})", ""},
        {R"({"choices":[{"message":[]}]})", ""},
        {R"([[[["a"]]]])", "a"},
        {R"({"choices":[]})", "(none)"},
        {R"({})", "error: missing field `choices` at line 1 column 2"},
        {R"({"choices":[{}]})", "error: missing field `message` at line 1 column 14"},
        {R"({"choices":[[]]})", "error: invalid length 0, expected struct ChatChoice with 1 element at line 1 column 14"},
        {R"({"choices":[{"message":{"content":null}}]})",
         "error: invalid type: null, expected a string at line 1 column 38"},
        {R"({"choices":[{"message":{"content":"a","content":"b"}}]})",
         "error: duplicate field `content` at line 1 column 47"},
        {R"({"choices":[{"message":["a","b"]}]})",
         "error: invalid length, expected struct ChatMessage with 1 element at line 1 column 31"},
        {R"({"choices":{}})", "error: invalid type: map, expected a sequence at line 1 column 12"},
        {R"("text")", "error: invalid type: string, expected struct ChatResponse at line 1 column 6"},
        {"not json", "error: syntax error while parsing value - invalid literal at line 1 column 2"},
        {"", "error: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
        {R"({"choices":[]} x)", "error: syntax error while parsing value - invalid literal at line 1 column 16"},
        {"{\n \"choices\": \"x\"\n}", "error: invalid type: string, expected a sequence at line 2 column 15"},
    };
    for (const auto& c : cases) {
        const auto read = read_chat_response(c.body);
        // "(none)" keeps an empty list of choices apart from a first choice with empty content,
        // which would otherwise both show as an empty string.
        const std::string got = !read ? "error: " + read.error() : read->empty() ? "(none)" : read->front();
        EXPECT_EQ(got, c.result) << c.body;
    }
}

TEST(ChatRecords, SongGuessAndApiError) {
    EXPECT_EQ(read_song_guess(R"({"title":"晴天","artist":"x"})").value(), "晴天");
    EXPECT_EQ(read_song_guess(R"({"name":"晴天"})").value(), "");
    // An empty array passes here because the title may be missing; an empty choice in the table
    // above fails because its message may not.
    EXPECT_EQ(read_song_guess(R"([])").value(), "");
    EXPECT_FALSE(read_song_guess(R"({"title":null})").ok());
    // Two objects in a row are refused as a whole, so the first title is not taken silently.
    EXPECT_FALSE(read_song_guess(R"({"title":"a"} {"title":"b"})").ok());
    EXPECT_EQ(read_api_error(R"({"error":{"message":"Authentication Fails","type":"x"}})").value(), "Authentication Fails");
    // The message of an API error is required, unlike the title of a guess.
    EXPECT_FALSE(read_api_error(R"({"error":{}})").ok());
    EXPECT_FALSE(read_api_error(R"({"error":"bad"})").ok());
}

TEST(TitleReply, GuessesAndStatusTexts) {
    EXPECT_EQ(extract_song_guess("```json\n{\"title\":\"晴天\"}\n```"), "晴天");
    EXPECT_EQ(extract_song_guess("好的。{\"title\":\"晴天\"}"), "晴天");
    // The sole closing brace stands before the opening one, so there is no object to take.
    EXPECT_EQ(extract_song_guess("} {\"title\":\"a\""), std::nullopt);
    EXPECT_EQ(extract_song_guess(" \n"), std::nullopt);
    EXPECT_EQ(require_song_guess(std::nullopt, "").error(), "DeepSeek 返回格式异常: ");

    EXPECT_EQ(http_status_text(401), "401 Unauthorized");
    EXPECT_EQ(http_status_text(429), "429 Too Many Requests");
    EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
    // A code without a known reason phrase still gives a readable text.
    EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
    // With no parsed error message, the trimmed body itself serves as the detail.
    EXPECT_EQ(api_error_detail(std::nullopt, "\n <html> \n"), "<html>");
}

TEST(TitleRequest, BodyIsCompactWithSortedKeys) {
    // The comparison is byte for byte, so any change of prompt, model or option has to be made
    // here too. Keys are sorted at each level, which puts content before role. The line break,
    // quotes and backslash of the lyrics come out escaped, while Chinese text stays as plain
    // UTF-8.
    EXPECT_EQ(title_request_body("第一句\n\"二\"\\"),
              R"({"messages":[{"content":"你是音乐识别助手。根据用户提供的歌词前几行（纯文本，无时间轴），推断最可能的歌曲名称。)"
              R"(只返回 JSON，格式为 {\"title\":\"歌名\"}。若无法判断歌名，title 返回空字符串。不要输出其它文字。","role":"system"},)"
              R"({"content":"请根据以下歌词识别歌名：\n\n第一句\n\"二\"\\","role":"user"}],"model":"deepseek-chat",)"
              R"("response_format":{"type":"json_object"},"temperature":0.2,"thinking":{"type":"disabled"}})");
}

}  // namespace
}  // namespace rec
