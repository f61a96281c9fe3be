// The program's entry point.
#include <cstdio>
#include <unistd.h>

#include "shell/run.hpp"
#ifdef RECORDER_TEST_BUILD
#include "program/test_commands.hpp"
#endif

int main() {
#ifdef RECORDER_TEST_BUILD
    const int status = rec::run(rec::test_program_variant());
#else
    const int status = rec::run();
#endif
    // Threads the exit handling leaves running must not meet static destruction.
    std::fflush(nullptr);
    _exit(status);
}
