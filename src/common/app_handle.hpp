#pragma once
// What the shell gives the core: the event channel to the page, the native save dialog,
// the async runtime and the registry of managed state. Tests build their own with fakes.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/state_registry.hpp"

namespace rec {

class Runtime;

// Broadcasts an event to the page. payload_json is the payload as JSON text, so typed records
// keep their key order. Callable from any thread; a failed emit is ignored by the callers.
class EventEmitter {
public:
    virtual ~EventEmitter() = default;
    virtual void emit(const std::string& name, const std::string& payload_json) = 0;
};

struct FileFilter {
    std::string name;                     // shown in the dialog
    std::vector<std::string> extensions;  // without dots
};

// A blocking, modal native save dialog: the chosen path, or none when the user cancels.
class SaveDialog {
public:
    virtual ~SaveDialog() = default;
    virtual std::optional<std::filesystem::path> ask_save_path(const std::string& title,
                                                               const std::string& proposed_name,
                                                               const FileFilter& filter) = 0;
};

// The application handle a command receives as `app`. Cheap to copy; copies share everything.
struct AppHandle {
    std::shared_ptr<EventEmitter> emitter;
    std::shared_ptr<SaveDialog> save_dialog;
    std::shared_ptr<Runtime> runtime;
    std::shared_ptr<StateRegistry> states;

    // Text that is not UTF-8 (a system error text under another locale) has its invalid bytes
    // replaced: a strict dump would throw and the page would never hear of the event.
    void emit(const std::string& name, const json& payload) const {
        if (emitter) emitter->emit(name, payload.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    void emit(const std::string& name, const ojson& payload) const {
        if (emitter) emitter->emit(name, payload.dump(-1, ' ', false, ojson::error_handler_t::replace));
    }
};

}  // namespace rec
