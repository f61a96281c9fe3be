#pragma once
// Routes every call of the page through one table: a name "shell:<operation>" is a shell
// service, checked against the capability before anything runs; every other name is a program
// command, which the capability never sees.
#include <memory>
#include <string>

#include "commands/command_table.hpp"
#include "common/invocation.hpp"
#include "shell/capability.hpp"

namespace rec::shell {

inline constexpr std::string_view kServicePrefix = "shell:";

class CallRouter {
public:
    CallRouter(const Capability& capability, CommandTable table)
        : capability_(capability), table_(std::move(table)) {}

    void route(Invocation call);
    const CommandTable& table() const { return table_; }

private:
    const Capability& capability_;
    CommandTable table_;
};

// The answer envelope the page-side module reads: {"ok":true,"value":…} or {"ok":false,"error":…}.
std::string ok_envelope(const std::string& value_json);
std::string error_envelope(const json& error_value);

}  // namespace rec::shell
