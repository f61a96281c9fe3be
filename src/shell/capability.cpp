#include "shell/capability.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "shell/texts.hpp"

namespace rec::shell {

namespace {

// Default sets, as this shell defines them: app information (name, version, identifier),
// events (listen, unlisten), local files (the file server's base address, "fs.base"), resources (close),
// the updater (check, download, install, download-and-install), the dialog service (message,
// open, save). Of the window service only set-theme; of the process service only restart.
constexpr std::string_view main_grants[] = {
    "app.name",
    "app.version",
    "app.identifier",
    "event.listen",
    "event.unlisten",
    "fs.base",
    "resources.close",
    "window.set_theme",
    "dialog.message",
    "dialog.open",
    "dialog.save",
    "process.restart",
    "updater.check",
    "updater.download",
    "updater.install",
    "updater.download_and_install",
};

const Capability main_capability{"main", main_grants};

}  // namespace

bool Capability::allows(std::string_view operation) const {
    return std::find(granted.begin(), granted.end(), operation) != granted.end();
}

const Capability& main_window_capability() { return main_capability; }

std::string refusal_text(std::string_view operation) {
    return fill(texts::kNotAllowed, {operation});
}

}  // namespace rec::shell
