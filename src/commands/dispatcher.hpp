#pragma once
// The one entry of the page's commands.
#include <string>

#include "commands/command_table.hpp"
#include "common/invocation.hpp"

namespace rec {

// The program's command table.
const CommandTable& program_commands();

// Runs the command by its exact name. True: answered, or to be answered by its task. False: no
// such command; the invocation is untouched and unanswered, and the shell rejects the call
// with command_not_found_text.
bool dispatch_command(Invocation& invocation);

// "Command {} not found"
std::string command_not_found_text(const std::string& name);

// The shell's path: dispatches, and rejects a name that is no command.
void dispatch_or_reject(Invocation& invocation, const CommandTable& table = program_commands());

}  // namespace rec
