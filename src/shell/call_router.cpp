#include "shell/call_router.hpp"

#include "commands/dispatcher.hpp"
#include "common/text.hpp"
#include "shell/texts.hpp"

namespace rec::shell {

std::string ok_envelope(const std::string& value_json) {
    return "{\"ok\":true,\"value\":" + value_json + "}";
}

std::string error_envelope(const json& error_value) {
    // An error text holding bytes that are not UTF-8 (a file name) still reaches the page.
    return "{\"ok\":false,\"error\":" + error_value.dump(-1, ' ', false, json::error_handler_t::replace) + "}";
}

void CallRouter::route(Invocation call) {
    // A name holding NUL names no command and no service, whatever precedes the NUL.
    if (call.name.find('\0') != std::string::npos) {
        call.responder->reject_text(command_not_found_text(call.name));
        return;
    }
    if (!call.name.starts_with(kServicePrefix)) {
        auto responder = call.responder;
        const std::string name = call.name;
        if (!commands_ || !commands_(std::move(call))) responder->reject_text(command_not_found_text(name));
        return;
    }
    ServiceCall service{call.name.substr(kServicePrefix.size()), json::object(), call.app,
                        call.responder};
    if (!capability_.allows(service.operation)) {
        service.responder->reject_text(refusal_text(service.operation));
        return;
    }
    auto it = services_.find(service.operation);
    if (it == services_.end()) {
        service.responder->reject_text(fill(texts::kServiceMissing, {service.operation}));
        return;
    }
    if (const json* args = std::get_if<json>(&call.payload); args && args->is_object()) service.args = *args;
    it->second(service);
}

}  // namespace rec::shell
