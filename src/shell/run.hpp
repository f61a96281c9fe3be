#pragma once
// The program's start: the shell's services, the setup hook, the command handler, the built-in
// configuration, the window, and the event loop until the exit.
#include "commands/command_table.hpp"
#include "deepseek/title_request.hpp"

namespace rec {

// What differs between the release program and the test program: web automation for
// WebDriver, and test-only commands tried after the program's own. A build may also name
// another chat service for song recognition (tests play it on a loopback port).
struct ProgramVariant {
    bool automation = false;
    const CommandTable* test_commands = nullptr;
    ChatService chat_service;
};

// Returns when the event loop has ended, after the exit handling; the exit status.
int run(const ProgramVariant& variant = {});

}  // namespace rec
