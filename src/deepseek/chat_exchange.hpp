#pragma once
// One HTTPS POST of the recognition: https only (redirects included), the peer verified, the
// reply's head and its body each within their own time limit. The client adds only the host,
// the body's length and "Accept: */*" to the given headers; no user agent.
#include <string>
#include <vector>

#include "common/error.hpp"
#include "deepseek/title_request.hpp"

namespace rec {

struct ChatReply {
    long status = 0;
    std::string body;  // raw bytes
};

// Where the exchange failed: before the final reply's head had arrived, while following a
// redirect, or while its body was read.
enum class ExchangeStage { create, send, redirect, body };

Result<ChatReply, ExchangeStage> post_chat_request(const ChatService& service, const std::vector<std::string>& headers,
                                                   const std::string& body);

}  // namespace rec
