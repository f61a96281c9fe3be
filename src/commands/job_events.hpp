#pragma once
// The one way background jobs report to the page: a failure to emit is ignored (text that is not
// UTF-8 is mended by the handle), and a failure payload is {error, id}.
#include <string>

#include "common/app_handle.hpp"
#include "common/json.hpp"

namespace rec {

template <class Payload>
void emit_event(const AppHandle& app, const std::string& event, const Payload& payload) {
    try {
        app.emit(event, payload);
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
