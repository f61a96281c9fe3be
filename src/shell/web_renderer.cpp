#include "shell/web_renderer.hpp"

#include <unistd.h>

#include <cstdlib>

namespace rec::shell {

bool has_render_node(const std::filesystem::path& dri_dir) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dri_dir, ec)) {
        if (entry.path().filename().string().starts_with("renderD") &&
            access(entry.path().c_str(), R_OK | W_OK) == 0)
            return true;
    }
    return false;
}

void choose_web_engine_environment() {
    // Without a GPU the web engine's composited drawing runs on Mesa's software rasteriser: the
    // page then reaches the window seconds late, hardly updates, and keeps several cores busy. Drawn
    // without compositing it shows at once and animates smoothly. A value the user set stays.
    if (!has_render_node("/dev/dri")) setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    // The engine's own allocator gives freed pages back to the system dozens of times a second
    // even while nothing moves (the status poll alone), and takes them back with page faults; on
    // the system allocator the web process of the idle window costs about a seventh less. It only
    // ever shows the program's own page. The web process takes this from our environment.
    setenv("Malloc", "1", 0);
}

}  // namespace rec::shell
