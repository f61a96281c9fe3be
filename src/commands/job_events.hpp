#pragma once
// The events of background jobs: a failure to emit is ignored, a failure payload is {error, id}.
#include <string>

#include "common/app_handle.hpp"

namespace rec {

template <class Payload>
void emit_quietly(const AppHandle& app, const char* event, const Payload& payload) {
    try {
        app.emit(event, payload);
    } catch (...) {
    }
}

inline void emit_error(const AppHandle& app, const char* event, const std::string& id, const std::string& error) {
    json payload;
    payload["error"] = error;
    payload["id"] = id;
    emit_quietly(app, event, payload);
}

}  // namespace rec
