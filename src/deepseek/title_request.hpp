#pragma once
// The chat-completions request that asks for a song's title from its first lyric lines, and the
// reading of the reply.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "deepseek/recognition_outcome.hpp"

namespace rec {

inline constexpr const char* kDeepseekChatUrl = "https://api.deepseek.com/chat/completions";
inline constexpr const char* kDeepseekModel = "deepseek-chat";

// The largest reply read: a chat answer that holds one title is a few kilobytes.
inline constexpr std::size_t kLargestReplyBytes = 1024 * 1024;
// The longest title passed on (code points); a longer one is cut.
inline constexpr std::size_t kLongestTitle = 400;

// Where the request goes. Tests point it at a loopback service with a CA of their own and
// shorten the limits; the program keeps the service's address, the system's trust store and
// 60 s for the reply's head and again for its body.
struct ChatService {
    std::string url = kDeepseekChatUrl;
    std::string ca_file;
    std::chrono::milliseconds head_limit{60000};
    std::chrono::milliseconds body_limit{60000};
    std::size_t reply_limit = kLargestReplyBytes;
};

// The request body: compact JSON, keys in byte order at every level.
std::string title_request_body(std::string_view trimmed_lyrics);

// The title the model wrote: the whole content as {"title": ...}, else the text from its first
// "{" to its last "}"; none when neither reads.
std::optional<std::string> extract_song_guess(std::string_view content);
// The guess, or "DeepSeek 返回格式异常: " with the first 120 characters of the content.
Answer<std::string> require_song_guess(std::optional<std::string> guess, std::string_view trimmed_content);
// error.message of an error body, or none.
std::optional<std::string> api_error_message(const std::string& body);
// That message, else the whole body trimmed.
std::string api_error_detail(std::optional<std::string> message, const std::string& body);
// "解析 DeepSeek 响应失败: " and the JSON reader's description.
std::string map_response_parse_error(const std::string& description);
// "401 Unauthorized"; a code without a registered phrase gets "<unknown status code>".
std::string http_status_text(long code);

// The outcome or error text of a reply that arrived whole (the body already decoded).
Answer<RecognitionOutcome> read_title_reply(long status, const std::string& body);

// One request to the service: the key is trimmed (empty: "未配置 DeepSeek API Key"), lyrics
// under 4 bytes are not sent. Blocks until the reply is read or a limit runs out.
Answer<RecognitionOutcome> request_title_guess(std::string_view api_key, std::string_view lyrics,
                                               const ChatService& service = {});

}  // namespace rec
