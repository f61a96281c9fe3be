#include "program/test_commands.hpp"

#include "commands/dispatcher.hpp"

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

}  // namespace

ProgramVariant test_program_variant() {
    static const CommandTable table({
        sync_command("test_emit_event", test_emit_event, app, text{"name"}, text{"payload"}),
    });
    return ProgramVariant{true, &table};
}

}  // namespace rec
