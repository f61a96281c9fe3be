/*
 * Builds the rows of the page's routing table for the shell's own services and joins them to the
 * program's commands and the updater's operations. Fixed answers are copied into their rows when
 * the table is built, while the file server's address and the theme go through hooks called at
 * each request.
 */
#include "shell/services.hpp"

#include "commands/dispatcher.hpp"
#include "commands/page_contract.hpp"
#include "shell/texts.hpp"

namespace rec::shell {

std::vector<Command> core_service_commands(const ShellConfig& config, CoreServiceHooks hooks) {
    namespace command = contract::command;
    // The text is held by value in the row, so the answer does not depend on the configuration
    // staying alive.
    auto answer_text = [](const char* name, std::string text) {
        return sync_command(name, [text] { return text; });
    };
    // Events are broadcast to the page, which keeps its own listeners; a subscription only
    // has to pass the capability.
    auto answer_null = [](const char* name) {
        return sync_command(name, [](const std::string&) { return Unit{}; }, arg::text{"event"});
    };
    return {
        answer_text(command::shell_app_name, config.product_name),
        answer_text(command::shell_app_version, config.version),
        answer_text(command::shell_app_identifier, config.identifier),
        answer_null(command::shell_event_listen),
        answer_null(command::shell_event_unlisten),
        sync_command(command::shell_fs_base, [base = hooks.file_server_base]() -> Answer<std::string> {
            // Asked at call time because the table is built before the file server starts; an
            // empty result becomes a failure, not an empty address.
            if (auto url = base()) return *url;
            return failure(std::string(texts::kNoFileServer));
        }),
        sync_command(
            command::shell_window_set_theme,
            [set = hooks.set_theme](const std::optional<std::string>& theme) -> Answer<Unit> {
                // Null passes and means the system's preference. The comparison is exact, so
                // "Dark" is refused and the hook is not called.
                if (theme && *theme != "light" && *theme != "dark") return failure(std::string(texts::kBadTheme));
                set(theme);
                return Unit{};
            },
            arg::optional_text{"theme"}),
    };
}

std::vector<Command> page_routes(const ShellConfig& config, CoreServiceHooks hooks, const UpdateServiceContext& update) {
    std::vector<Command> routes = program_commands().rows();
    // The rows are moved out of a temporary vector that lives until the loop ends.
    for (auto& row : update_service_commands(update)) routes.push_back(std::move(row));
    for (auto& row : core_service_commands(config, std::move(hooks))) routes.push_back(std::move(row));
    return routes;
}

}  // namespace rec::shell
