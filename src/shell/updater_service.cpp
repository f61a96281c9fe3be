/*
 * Turns the built-in configuration and the program's path into an updater and a restart action,
 * and returns the command rows that use them.
 */
#include "shell/services.hpp"

#include "commands/updater_commands.hpp"
#include "updater/restart.hpp"
#include "updater/updater.hpp"

#ifndef RECORDER_UPDATE_TEST_CA
#define RECORDER_UPDATE_TEST_CA ""
#endif

namespace rec::shell {

// The updater's operations, the release of a held update and the restart.
std::vector<Command> update_service_commands(const UpdateServiceContext& context) {
    // The context must carry a configuration: the pointer is dereferenced unchecked.
    const ShellConfig& config = *context.config;
    updater::UpdaterConfig settings;
    // Just the first endpoint is used; an empty list gives an empty address.
    settings.endpoint = config.updater.endpoints.empty() ? std::string() : config.updater.endpoints.front();
    settings.pubkey = config.updater.pubkey;
    settings.current_version = config.version;
    settings.program = context.executable;
    settings.ca_file = RECORDER_UPDATE_TEST_CA;
    auto service = std::make_shared<updater::Updater>(std::move(settings));

    const updater::ProgramLaunch launch{context.executable, {context.executable.string()}};
    // Captured by value, so the restart does not depend on the context object. The exit handling
    // comes first, then the launch.
    auto restart = [launch, exit_handling = context.exit_handling] {
        if (exit_handling) exit_handling();
        return updater::exec_program(launch);
    };
    return updater::update_commands(service, restart);
}

}  // namespace rec::shell
