#pragma once
// The shell services the page may call, as rows of the routing table named "shell:<operation>"
// (see capability.cpp for the grants).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "shell/config.hpp"

namespace rec::shell {

struct CoreServiceHooks {
    std::function<std::optional<std::string>()> file_server_base;  // "http://127.0.0.1:PORT/TOKEN"
    std::function<void(const std::optional<std::string>&)> set_theme;
};

// Application information, events, the local-file server's address and the window's theme.
std::vector<Command> core_service_commands(const ShellConfig& config, CoreServiceHooks hooks);

// What the updater's and the process service's operations get from the shell.
struct UpdateServiceContext {
    const ShellConfig* config = nullptr;
    std::filesystem::path executable;  // the program's path, saved at start
    std::function<void()> exit_handling;  // the exit-requested and exit handling, before a restart
};

// "updater.check", "updater.download", "updater.install", "updater.download_and_install",
// "resources.close" and "process.restart". Defined in updater_service.cpp.
std::vector<Command> update_service_commands(const UpdateServiceContext& context);

// Every row of the page's routing table: the program's commands, then the shell's services.
std::vector<Command> page_routes(const ShellConfig& config, CoreServiceHooks hooks, const UpdateServiceContext& update);

}  // namespace rec::shell
