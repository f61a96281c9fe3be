/*
 * Turns an error's context chain into one line of text and writes it to standard error.
 */
#include "common/failure_log.hpp"

#include <unistd.h>

namespace rec {

std::string failure_log_line(std::string_view subsystem, const Error& error) {
    std::string line(subsystem);
    line += ":";
    const auto& chain = error.chain();
    // The chain is stored innermost first, so it is walked backwards: {"disk full", "save failed"}
    // under "rec" becomes "rec: save failed <- disk full".
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        line += it == chain.rbegin() ? " " : " <- ";
        line += *it;
    }
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    return line;
}

void log_background_failure(std::string_view subsystem, const Error& error) {
    const std::string line = failure_log_line(subsystem, error) + "\n";
    // One write, so lines of threads failing together do not interleave.
    std::size_t put = 0;
    while (put < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + put, line.size() - put);
        // Gives up silently, since standard error is itself the place where failures are reported.
        if (n <= 0) return;
        put += static_cast<std::size_t>(n);
    }
}

}  // namespace rec
