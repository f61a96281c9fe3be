/*
 * Asks a chat model for a song's title and turns the answer into an outcome or an error text.
 * request_title_guess checks key and lyrics, builds the JSON body, posts it once and hands status
 * and decoded body to read_title_reply. That function goes from the HTTP status through the chat
 * envelope and the model's own text to the title, and stops at the first step that fails.
 * Technical failures come back as error strings, while lyrics that are too short or a blank title
 * are ordinary "unrecognized" outcomes. No state is kept between calls except a constant table of
 * status phrases.
 */
#include "deepseek/title_request.hpp"

#include <map>

#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "deepseek/lyrics.hpp"
#include "deepseek/reply_records.hpp"
#include "deepseek/texts.hpp"

namespace rec {

using namespace deepseek_texts;

namespace {

constexpr std::size_t kQuotedContentChars = 120;

// The reason phrases of the HTTP status code registry.
const std::map<long, const char*>& status_phrases() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::map<long, const char*> phrases = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
        {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
        {208, "Already Reported"}, {226, "IM Used"},
        {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
        {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Content Too Large"},
        {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"}, {421, "Misdirected Request"}, {422, "Unprocessable Content"},
        {423, "Locked"}, {424, "Failed Dependency"}, {425, "Too Early"}, {426, "Upgrade Required"},
        {428, "Precondition Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    return phrases;
}

// No header value may hold a control character.
bool fits_in_header(std::string_view value) {
    // The loop variable is unsigned on purpose: with a signed char, UTF-8 bytes from 0x80 up would
    // be negative and fail the test against 0x20.
    for (unsigned char ch : value)
        if (ch < 0x20 || ch == 0x7F) return false;
    return true;
}

// Chooses the text by the stage at which the exchange broke off. Only failures of the request
// itself name the URL; a client that could not be set up and a body that could not be read do not.
std::string exchange_failure(HttpStage stage, const ChatService& service) {
    const std::string& url = service.url;
    switch (stage) {
        case HttpStage::too_large:
            return kRequestFailedPrefix + fill(kReplyTooLarge, {std::to_string(service.reply_limit)}) + " for url (" +
                   url + ")";
        case HttpStage::session: return kClientFailedPrefix + std::string(kBuilderError);
        case HttpStage::request: return kRequestFailedPrefix + std::string(kSendError) + " for url (" + url + ")";
        case HttpStage::redirect: return kRequestFailedPrefix + std::string(kRedirectError) + " for url (" + url + ")";
        case HttpStage::body: return kReadFailedPrefix + std::string(kDecodeError);
    }
    // Reached only by a stage value outside the cases above.
    return kRequestFailedPrefix + std::string(kSendError);
}

json message(const char* role, const std::string& content) { return json{{"content", content}, {"role", role}}; }

}  // namespace

std::string title_request_body(std::string_view trimmed_lyrics) {
    json body;
    body["messages"] = json::array({message("system", kSystemPrompt),
                                    message("user", fill(kUserMessage, {trimmed_lyrics}))});
    body["model"] = kDeepseekModel;
    body["response_format"] = json{{"type", "json_object"}};
    body["temperature"] = 0.2;
    body["thinking"] = json{{"type", "disabled"}};
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> extract_song_guess(std::string_view content) {
    const std::string text = trim_unicode_ws(content);
    if (text.empty()) return std::nullopt;
    if (auto whole = read_song_guess(text)) return std::move(whole).value();
    // Models sometimes wrap the object in prose or a code fence. In Sure: {"title":"X"} ok the
    // braces stand at 6 and 18, so the 13 characters between and including them are read again.
    const std::size_t open = text.find('{');
    const std::size_t close = text.rfind('}');
    // The order test matters for text such as "} {", where the length computed below would wrap
    // around.
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    if (auto braced = read_song_guess(text.substr(open, close - open + 1))) return std::move(braced).value();
    return std::nullopt;
}

Answer<std::string> require_song_guess(std::optional<std::string> guess, std::string_view trimmed_content) {
    if (guess) return std::move(*guess);
    // The start of the content is quoted so the user sees what the model wrote; the cut counts
    // code points and so never splits a character.
    return failure(kMalformedPrefix + cut_code_points(trimmed_content, kQuotedContentChars));
}

// A body that cannot be read as an API error is no failure here: the empty result makes
// api_error_detail fall back to the raw body.
std::optional<std::string> api_error_message(const std::string& body) {
    auto message = read_api_error(body);
    if (!message) return std::nullopt;
    return std::move(message).value();
}

std::string api_error_detail(std::optional<std::string> message, const std::string& body) {
    // A message that is present but empty is still taken; only a missing one lets the body
    // through.
    return message ? std::move(*message) : trim_unicode_ws(body);
}

std::string map_response_parse_error(const std::string& description) { return kParseFailedPrefix + description; }

std::string http_status_text(long code) {
    const auto& phrases = status_phrases();
    const auto it = phrases.find(code);
    // Codes missing from the table keep their number: 418 gives "418 <unknown status code>".
    return std::to_string(code) + " " + (it == phrases.end() ? "<unknown status code>" : it->second);
}

// A returned string is the error side of the Answer, an outcome its success side. The body must be
// decoded to valid text already, since parts of it may be quoted in the error.
Answer<RecognitionOutcome> read_title_reply(long status, const std::string& body) {
    if (status < 200 || status > 299)
        return fill(kApiError, {http_status_text(status), api_error_detail(api_error_message(body), body)});
    auto contents = read_chat_response(body);
    if (!contents) return map_response_parse_error(contents.error());
    // An answer without content says what it lacked instead of ending in a bare colon.
    if (contents->empty()) return kMalformedPrefix + std::string(kNoChoices);
    // Only the first content is used; further ones are ignored.
    const std::string content = trim_unicode_ws(contents->front());
    if (content.empty()) return kMalformedPrefix + std::string(kEmptyContent);
    auto guess = require_song_guess(extract_song_guess(content), content);
    if (!guess) return std::move(guess).error();
    const std::string title = trim_unicode_ws(*guess);
    // The model answered in the right form but named no song, so this is a result and not an
    // error.
    if (title.empty()) return unrecognized_outcome(kNoTitle);
    return recognized_outcome(cut_code_points(title, kLongestTitle));
}

Answer<RecognitionOutcome> request_title_guess(std::string_view api_key, std::string_view lyrics,
                                               const ChatService& service) {
    // Trimming drops the line break that often comes along with a pasted key. A control character
    // inside the key survives it and is caught by fits_in_header below.
    const std::string key = trim_unicode_ws(api_key);
    if (key.empty()) return std::string(kNoKey);
    const std::string text = trim_unicode_ws(lyrics);
    // The size is in bytes, not characters: with the limit of 4, one Chinese character (3 bytes)
    // is too short and two (6 bytes) are sent.
    if (text.size() < kShortestLyricBytes) return unrecognized_outcome(kLyricsTooShort);
    const std::string body = title_request_body(text);
    // A line break in the key would end the Authorization header early, so such a key fails here
    // before any connection is made.
    if (!fits_in_header(key)) return kRequestFailedPrefix + std::string(kBuilderError);

    HttpOptions options;
    // The two limits are separate: one covers the wait for the reply's head, the other the reading
    // of its body.
    options.timeout = service.head_limit;
    options.body_timeout = service.body_limit;
    options.ca_file = service.ca_file;
    options.max_body_bytes = service.reply_limit;
    auto reply = post_json(service.url, body, {"Authorization: Bearer " + key}, options);
    if (!reply) return exchange_failure(reply.error().stage, service);
    return read_title_reply(reply->status, utf8_lossy(reply->body));
}

}  // namespace rec
