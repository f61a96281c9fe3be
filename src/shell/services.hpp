#pragma once
// The shell services the page may call, by operation name (see capability.cpp for the grants).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/call_router.hpp"
#include "shell/config.hpp"

namespace rec::shell {

struct CoreServiceHooks {
    std::function<std::optional<std::string>()> file_server_base;  // "http://127.0.0.1:PORT/TOKEN"
    std::function<void(const std::optional<std::string>&)> set_theme;
};

// Application information, events, the local-file server's address and the window's theme.
void install_core_services(ServiceTable& table, const ShellConfig& config, CoreServiceHooks hooks);

// What the updater's and the process service's operations get from the shell.
struct UpdateServiceContext {
    const ShellConfig* config = nullptr;
    std::filesystem::path executable;  // the program's path, saved at start
    std::function<void()> exit_handling;  // the exit-requested and exit handling, before a restart
};

// "updater.check", "updater.download", "updater.install", "updater.download_and_install",
// "resources.close" and "process.restart". Defined in updater_service.cpp; until an operation
// is installed there, the page's call of it is refused as not available.
void install_update_services(ServiceTable& table, const UpdateServiceContext& context);

}  // namespace rec::shell
