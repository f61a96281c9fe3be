#pragma once
// Background failures on standard error. The page sees only a failure's outermost text; the
// whole context chain goes to standard error as one line with a short subsystem prefix, so the
// cause of a failed recording, conversion or update can be found afterwards. Callers pass only
// texts made of our own messages and the system's descriptions: never a secret (the API key)
// and never a file's content.
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace rec {

// "{subsystem}: {outermost} <- {cause} <- … <- {innermost}", line breaks flattened.
std::string failure_log_line(std::string_view subsystem, const Error& error);

// Writes failure_log_line and a line break to standard error in one write.
void log_background_failure(std::string_view subsystem, const Error& error);

}  // namespace rec
