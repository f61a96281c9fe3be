#pragma once
// Which shell-service operations the page of window `main` may call. The program's own
// commands are never looked up here.
#include <span>
#include <string>
#include <string_view>

namespace rec::shell {

struct Capability {
    std::string_view window;                 // the one window it applies to
    std::span<const std::string_view> granted;  // operation names, "service.operation"

    bool allows(std::string_view operation) const;
};

// The capability of window `main`: the default sets of the services the shell has, the
// window's set-theme, and of the process service restart alone.
const Capability& main_window_capability();

// The refusal text for an operation the capability does not grant.
std::string refusal_text(std::string_view operation);

}  // namespace rec::shell
