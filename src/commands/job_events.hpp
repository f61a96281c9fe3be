#pragma once
// The one way background jobs report to the page. A failure to emit is ignored, text that is
// not UTF-8 (a system error text under another locale) has its invalid bytes replaced rather
// than losing the event, and a failure payload is {error, id}.
#include <string>

#include "common/app_handle.hpp"
#include "common/json.hpp"

namespace rec {

template <class Payload>
void emit_event(const AppHandle& app, const std::string& event, const Payload& payload) {
    try {
        if (app.emitter) app.emitter->emit(event, payload.dump(-1, ' ', false, Payload::error_handler_t::replace));
    } catch (...) {
    }
}

inline void emit_error(const AppHandle& app, const std::string& event, const std::string& id,
                       const std::string& error) {
    json payload;
    payload["error"] = error;
    payload["id"] = id;
    emit_event(app, event, payload);
}

}  // namespace rec
