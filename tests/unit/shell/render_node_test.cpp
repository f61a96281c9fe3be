/*
 * Checks has_render_node against folders built on disk: a missing or empty folder and one with
 * other names give false, and a renderD128 entry gives true.
 */
#include <gtest/gtest.h>

#include "fakes/fake_app.hpp"
#include "shell/web_renderer.hpp"

TEST(RenderNode, OnlyARenderNodeInTheFolderCounts) {
    struct Case {
        const char* what;
        bool folder;
        std::vector<const char*> files;
        bool expected;
    };
    const Case cases[] = {
        {"no folder", false, {}, false},
        {"an empty folder", true, {}, false},
        {"a display card only", true, {"card0", "by-path"}, false},
        {"a render node", true, {"card0", "renderD128"}, true},
    };
    for (const auto& c : cases) {
        rec::fakes::TempDir dir;
        const auto dri = dir / "dri";
        if (c.folder) std::filesystem::create_directory(dri);
        // Plain empty files stand in for device nodes, so the name alone has to decide.
        for (const char* name : c.files) rec::fakes::write_text_file(dri / name, "");
        EXPECT_EQ(rec::shell::has_render_node(dri), c.expected) << c.what;
    }
}
