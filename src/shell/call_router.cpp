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
        dispatch_or_reject(call, table_);
        return;
    }
    const std::string operation = call.name.substr(kServicePrefix.size());
    if (!capability_.allows(operation)) {
        call.responder->reject_text(refusal_text(operation));
        return;
    }
    if (!table_.dispatch(call)) call.responder->reject_text(fill(texts::kServiceMissing, {operation}));
}

}  // namespace rec::shell
