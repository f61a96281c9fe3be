// The program's entry point.
#include <cstdio>
#include <unistd.h>

#include "shell/run.hpp"
#ifdef RECORDER_TEST_BUILD
#include "program/test_commands.hpp"
#endif

int main() {
#ifdef RECORDER_TEST_BUILD
    rec::ProgramVariant variant = rec::test_program_variant();
#else
    rec::ProgramVariant variant;
#endif
#ifdef RECORDER_CHAT_URL
    variant.chat_service.url = RECORDER_CHAT_URL;
#endif
#if defined(RECORDER_TEST_BUILD) && defined(RECORDER_CHAT_TEST_CA)
    variant.chat_service.ca_file = RECORDER_CHAT_TEST_CA;
#endif
    const int status = rec::run(variant);
    // Threads the exit handling leaves running must not meet static destruction.
    std::fflush(nullptr);
    _exit(status);
}
