#pragma once
// How the web engine draws the page and where it takes its memory from: chosen once, before
// GTK or the engine starts.
#include <filesystem>

namespace rec::shell {

// True when the folder (normally /dev/dri) holds a GPU render node this user may open.
bool has_render_node(const std::filesystem::path& dri_dir);

// Chooses how the web engine draws the page and which allocator it uses, through the
// environment it reads: call it first thing, before GTK, the engine or any other thread starts.
void choose_web_engine_environment();

}  // namespace rec::shell
