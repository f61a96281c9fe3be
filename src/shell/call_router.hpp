#pragma once
// Routes every call of the page: a name "shell:<operation>" is a shell service, checked against
// the capability before anything runs; every other name goes to the program's command handler,
// which the capability never sees.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/invocation.hpp"
#include "shell/capability.hpp"

namespace rec::shell {

inline constexpr std::string_view kServicePrefix = "shell:";

// One call of a shell service: the operation ("app.version"), its arguments, the answer channel.
struct ServiceCall {
    std::string operation;
    json args;  // an object; a non-object payload is an empty object
    AppHandle app;
    std::shared_ptr<Responder> responder;
};

using ServiceHandler = std::function<void(ServiceCall&)>;
using ServiceTable = std::map<std::string, ServiceHandler, std::less<>>;

// The program's command handler: true when it took the call (and answers it).
using CommandHandler = std::function<bool(Invocation)>;

class CallRouter {
public:
    CallRouter(const Capability& capability, ServiceTable services, CommandHandler commands)
        : capability_(capability), services_(std::move(services)), commands_(std::move(commands)) {}

    void route(Invocation call);

private:
    const Capability& capability_;
    ServiceTable services_;
    CommandHandler commands_;
};

// The answer envelope the page-side module reads: {"ok":true,"value":…} or {"ok":false,"error":…}.
std::string ok_envelope(const std::string& value_json);
std::string error_envelope(const json& error_value);

}  // namespace rec::shell
