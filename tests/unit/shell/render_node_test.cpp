#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "shell/web_shell.hpp"

namespace fs = std::filesystem;

TEST(RenderNode, OnlyARenderNodeInTheFolderCounts) {
    const fs::path base = fs::temp_directory_path() / ("render-node-" + std::to_string(::getpid()));
    struct Case {
        const char* what;
        std::vector<const char*> files;
        bool expected;
    };
    const Case cases[] = {
        {"no folder", {}, false},
        {"an empty folder", {""}, false},
        {"a display card only", {"card0", "by-path"}, false},
        {"a render node", {"card0", "renderD128"}, true},
    };
    for (const auto& c : cases) {
        fs::remove_all(base);
        for (const char* name : c.files) {
            fs::create_directories(base);
            if (*name) std::ofstream(base / name).put('\0');
        }
        EXPECT_EQ(rec::shell::has_render_node(base), c.expected) << c.what;
    }
    fs::remove_all(base);
}
