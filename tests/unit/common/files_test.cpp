/*
 * Writes and reads real files in a temporary folder to check that a write either replaces the
 * whole file or leaves the old content alone. Each write test also lists the folder afterwards, so
 * a forgotten temporary file shows up. write_file_atomically answers with an error code, so false
 * means success.
 */
#include "common/files.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "fakes/fake_app.hpp"

namespace rec {
namespace {

namespace fs = std::filesystem;

// Sorted because a directory iterator gives its entries in no fixed order.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(WriteFileAtomically, ReplacesTheFileWholeWithTheGivenMode) {
    fakes::TempDir dir;
    const fs::path file = dir / "settings.json";
    ASSERT_FALSE(write_file_atomically(file, "old"));
    // The second write meets an existing file, so both its content and its mode must change.
    ASSERT_FALSE(write_file_atomically(file, std::string(100000, 'n'), 0600));
    auto read = read_whole_file(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, std::string(100000, 'n'));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});  // no temporary left
}

TEST(WriteFileAtomically, AFailedRenameKeepsWhatWasThereAndLeavesNoTemporary) {
    fakes::TempDir dir;
    const fs::path taken = dir / "taken";
    fs::create_directory(taken);
    // An entry inside makes the folder non-empty, and its text shows later that the failed write
    // did not touch it.
    ASSERT_FALSE(write_file_atomically(taken / "inside", "kept"));
    const auto ec = write_file_atomically(taken, "new");  // a file cannot replace a folder
    EXPECT_TRUE(ec);
    EXPECT_TRUE(fs::is_directory(taken));
    EXPECT_EQ(*read_whole_file(taken / "inside"), "kept");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});
}

TEST(ReadWholeFile, AMissingFileIsTheSystemsError) {
    fakes::TempDir dir;
    const auto read = read_whole_file(dir / "none");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace rec
