#include "program/test_commands.hpp"

#include "app/dispatcher.hpp"

namespace rec {

namespace {

using namespace arg;

// Makes the core emit an event, as a background job would. payload: JSON text.
Answer<std::nullptr_t> test_emit_event(const AppHandle& app, const std::string& name, const std::string& payload) {
    if (!app.emitter) return failure("no event emitter");
    if (!json::accept(payload)) return failure("payload is not JSON text");
    app.emitter->emit(name, payload);
    return nullptr;
}

// Shows the native save dialog as the export does; answers the chosen path or null.
Answer<std::optional<std::string>> test_save_dialog(const AppHandle& app, const std::string& title,
                                                    const std::string& proposed_name) {
    if (!app.save_dialog) return failure("no save dialog");
    auto path = app.save_dialog->ask_save_path(title, proposed_name, FileFilter{"音频", {"mp3", "wav"}});
    if (!path) return std::optional<std::string>();
    return std::optional<std::string>(path->string());
}

}  // namespace

ProgramVariant test_program_variant() {
    static const CommandTable table({
        sync_command("test_emit_event", test_emit_event, app, text{"name"}, text{"payload"}),
        sync_command("test_save_dialog", test_save_dialog, app, text{"title"}, text{"proposedName"}),
    });
    return ProgramVariant{true, &table};
}

}  // namespace rec
