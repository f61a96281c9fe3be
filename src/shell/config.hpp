#pragma once
// The built-in configuration: the program's identity, its one window, the updater's feed and
// key, the capability of window `main` and the embedded page. Fixed at build time.
#include <string>
#include <vector>

#include "shell/assets.hpp"
#include "shell/capability.hpp"

namespace rec::shell {

struct WindowConfig {
    std::string label;
    std::string page;  // path in the embedded assets
    std::string title;
    int width = 0, height = 0;          // logical pixels
    int min_width = 0, min_height = 0;  // no maximum
    bool centred = false;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool decorated = true, visible = true, focused = true;
    bool file_drop = true;  // the shell handles drops: a dropped file never replaces the page
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;  // base64 of a minisign public key file
};

struct ShellConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string description;
    std::string package_name;
    WindowConfig window;
    UpdaterConfig updater;
    const Capability* capability = nullptr;
    AssetTable assets;
    std::vector<std::string> script_hashes;
};

// The record itself; runs on the configuration thread.
ShellConfig generated_context(const AssetTable& assets);

// Creates the record on a thread with an 8 MiB stack and waits for it. A thread that cannot
// start is fatal; one that ends abnormally writes one line and exits with status 101.
ShellConfig build_generated_context(const AssetTable& assets);

}  // namespace rec::shell
