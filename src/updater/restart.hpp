#pragma once
// Restart of the program after an update. The program's path is saved at start: once an
// update has replaced the executable, /proc/self/exe names the old, removed file.
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace rec::updater {

struct ProgramLaunch {
    std::filesystem::path program;   // absolute path of the executable
    std::vector<std::string> args;   // argv, argv[0] included
};

// Replaces this process with a fresh start of `launch`: every descriptor but the standard three
// is closed and the program is executed again. Returns only when that fails.
Error exec_program(const ProgramLaunch& launch);

}  // namespace rec::updater
