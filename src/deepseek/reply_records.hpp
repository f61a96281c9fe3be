#pragma once
// The records of the chat service's replies, read strictly: a listed key given twice, a value of
// another type and null are errors; unknown keys are skipped; a record may also be written as an
// array holding its one field's value.
#include <string>
#include <vector>

#include "common/error.hpp"

namespace rec {

// ChatResponse {choices: [ChatChoice {message: ChatMessage {content}}]}: the content of each
// choice in order ("" where a message has no content).
Result<std::vector<std::string>, std::string> read_chat_response(const std::string& body);
// SongGuess {title}: the title ("" when missing).
Result<std::string, std::string> read_song_guess(const std::string& text);
// ApiErr {error: ApiErrInner {message}}: the message.
Result<std::string, std::string> read_api_error(const std::string& body);

}  // namespace rec
