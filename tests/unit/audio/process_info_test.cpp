/*
 * Checks how a process's parent and executable stem are read from a proc-style folder, and how the
 * parents decide whether a process belongs to a tree. The fixture writes stat files and exe links
 * under a temporary root that the reader is pointed at. The tree test walks an in-memory fake
 * instead, and the last test asks the running system about the test process itself.
 */
#include "audio/process_info.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "audio/pulse_app_loopback.hpp"
#include "fakes/fake_audio.hpp"

namespace rec::audio {
namespace {

namespace fs = std::filesystem;

class ProcFolder : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("proc-test-" + std::to_string(::getpid()));
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    void add(std::uint32_t pid, const std::string& stat, const std::string& exe) {
        const auto dir = root / std::to_string(pid);
        fs::create_directories(dir);
        std::ofstream(dir / "stat") << stat;
        // The link's target need not exist, so invented paths and the " (deleted)" suffix can be
        // stored as they are.
        if (!exe.empty()) fs::create_symlink(exe, dir / "exe");
    }

    fs::path root;
};

TEST_F(ProcFolder, ParentIsReadAfterTheCommandName) {
    // The command name here is "a) b) (c", so the fields begin after the last ")": S, then the
    // parent 7.
    add(10, "10 (a) b) (c) S 7 10 10 0 -1", "/usr/bin/player");
    add(11, "11 (plain) R 10 11", "");
    add(12, "12 (broken", "");
    auto info = proc_process_info(root.string());
    EXPECT_EQ(info->parent_process_id(10), 7u);
    EXPECT_EQ(info->parent_process_id(11), 10u);
    EXPECT_EQ(info->parent_process_id(12), std::nullopt);
    EXPECT_EQ(info->parent_process_id(99), std::nullopt);
}

TEST_F(ProcFolder, ExecutableStemDropsTheLastExtension) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/opt/Player.exe", "Player"},
        {"/opt/a.b.exe", "a.b"},
        {"/opt/.hidden", ".hidden"},
        {"/usr/bin/player (deleted)", "player"},
        {"/usr/lib/firefox/firefox-bin", "firefox-bin"},
    };
    std::uint32_t pid = 100;
    for (const auto& [exe, stem] : cases) {
        add(pid, "x", exe);
        EXPECT_EQ(proc_process_info(root.string())->process_exe_stem(pid), stem) << exe;
        // A fresh pid per case, because creating a symlink where one already exists fails.
        ++pid;
    }
    EXPECT_EQ(proc_process_info(root.string())->process_exe_stem(999), std::nullopt);
}

TEST(ProcessTree, DescendantsBelongToTheRoot) {
    fakes::FakeProcessInfo p;
    p.add(10, 1, "player");
    p.add(11, 10, "player");
    p.add(12, 11, "helper");
    p.add(20, 1, "other");
    // Its own parent: a walk up from 30 has to notice that it gets nowhere and end.
    p.add(30, 30, "loop");
    EXPECT_TRUE(in_process_tree(p, 10, 10));
    EXPECT_TRUE(in_process_tree(p, 12, 10));
    EXPECT_FALSE(in_process_tree(p, 20, 10));
    EXPECT_FALSE(in_process_tree(p, 10, 12));  // an ancestor is not in the tree
    EXPECT_FALSE(in_process_tree(p, 30, 10));
    EXPECT_FALSE(in_process_tree(p, 99, 10));  // unknown process
}

TEST(ProcessTree, TheRealProcFindsThisProcess) {
    auto info = proc_process_info();
    EXPECT_EQ(info->parent_process_id(static_cast<std::uint32_t>(::getpid())),
              static_cast<std::uint32_t>(::getppid()));
    // The expected stem is the test binary's name, so renaming the binary breaks this line.
    EXPECT_EQ(info->process_exe_stem(static_cast<std::uint32_t>(::getpid())), "unit_audio");
}

}  // namespace
}  // namespace rec::audio
