#pragma once
// Ends the program at once with one line on standard error, for the start-up failures after
// which the program cannot go on (no data folder, no window). Exit status 101.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace rec {

[[noreturn]] inline void fatal_error(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace rec
