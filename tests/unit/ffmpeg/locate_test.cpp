#include "ffmpeg/locate.hpp"

#include <gtest/gtest.h>

#include "fakes/wav_fixture.hpp"

namespace rec {
namespace {

namespace fs = std::filesystem;
using fakes::TempDir;

// A file that may run (the rule for ffmpeg beside the program and on the PATH).
void write_program(const fs::path& p) {
    fakes::write_text_file(p, "#!/bin/sh\n");
    fs::permissions(p, fs::perms::owner_all);
}

TEST(FfmpegSearchFolders, OrderAndLeftOutCandidates) {
    using V = std::vector<fs::path>;
    EXPECT_EQ(ffmpeg_search_folders(fs::path("/opt/app"), fs::path("/work")),
              (V{"/opt/app", "/opt/app/ffmpeg/bin", "/opt/app/ffmpeg", "/opt/ffmpeg/bin", "/opt/ffmpeg", "/work",
                 "/work/ffmpeg/bin", "/work/ffmpeg"}));
    // The root has no parent: candidates 4 and 5 are left out.
    EXPECT_EQ(ffmpeg_search_folders(fs::path("/"), std::nullopt), (V{"/", "/ffmpeg/bin", "/ffmpeg"}));
    EXPECT_EQ(ffmpeg_search_folders(std::nullopt, fs::path("/w")), (V{"/w", "/w/ffmpeg/bin", "/w/ffmpeg"}));
    EXPECT_TRUE(ffmpeg_search_folders(std::nullopt, std::nullopt).empty());
}

TEST(FfmpegInDir, PrefersExeAndSkipsFolders) {
    fakes::TempDir t;
    write_program(t / "both/ffmpeg.exe");
    write_program(t / "both/ffmpeg");
    fs::create_directories(t / "direxe/ffmpeg.exe");
    write_program(t / "direxe/ffmpeg");
    fs::create_directories(t / "none");
    fakes::write_text_file(t / "plain/ffmpeg.exe", "x");  // no execute bit
    write_program(t / "plain/ffmpeg");
    fakes::write_text_file(t / "unrunnable/ffmpeg", "x");

    EXPECT_EQ(ffmpeg_in_dir(t / "both"), t / "both/ffmpeg.exe");
    EXPECT_EQ(ffmpeg_in_dir(t / "direxe"), t / "direxe/ffmpeg");
    EXPECT_EQ(ffmpeg_in_dir(t / "plain"), t / "plain/ffmpeg");
    EXPECT_EQ(ffmpeg_in_dir(t / "unrunnable"), std::nullopt);
    EXPECT_EQ(ffmpeg_in_dir(t / "none"), std::nullopt);
    EXPECT_EQ(ffmpeg_in_dir(t / "missing"), std::nullopt);
}

TEST(LocateFfmpeg, FoldersInOrderThenPath) {
    fakes::TempDir t;
    const fs::path exe_dir = t / "app/bin";
    const fs::path cwd = t / "work";
    fs::create_directories(exe_dir);
    fs::create_directories(cwd);
    write_program(t / "path1/ffmpeg");
    const auto folders = ffmpeg_search_folders(exe_dir, cwd);
    const std::string path_list = ":" + (t / "nowhere").string() + ":" + (t / "path1").string();

    // Nothing in the folders: the PATH decides.
    EXPECT_EQ(locate_ffmpeg(folders, path_list).value(), t / "path1/ffmpeg");
    // Only the working folder's ffmpeg/bin holds one: it is found, before the PATH.
    write_program(cwd / "ffmpeg/bin/ffmpeg");
    EXPECT_EQ(locate_ffmpeg(folders, path_list).value(), cwd / "ffmpeg/bin/ffmpeg");
    // The parent of the executable's folder comes before the working folder.
    write_program(t / "app/ffmpeg/ffmpeg");
    EXPECT_EQ(locate_ffmpeg(folders, path_list).value(), t / "app/ffmpeg/ffmpeg");
    write_program(exe_dir / "ffmpeg");
    EXPECT_EQ(locate_ffmpeg(folders, path_list).value(), exe_dir / "ffmpeg");
}

// A non-runnable ffmpeg beside the program (or on the PATH) is passed over for the next one.
TEST(LocateFfmpeg, PassesOverAFileThatCannotRun) {
    fakes::TempDir t;
    const fs::path exe_dir = t / "app";
    fakes::write_text_file(exe_dir / "ffmpeg", "not a program");
    fakes::write_text_file(t / "path1/ffmpeg", "not a program either");
    write_program(t / "path2/ffmpeg");
    const std::string path_list = (t / "path1").string() + ":" + (t / "path2").string();
    EXPECT_EQ(locate_ffmpeg(ffmpeg_search_folders(exe_dir, std::nullopt), path_list).value(), t / "path2/ffmpeg");
}

TEST(LocateFfmpeg, NothingFound) {
    fakes::TempDir t;
    const auto found = locate_ffmpeg({t.path()}, (t / "empty").string());
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(), "未找到 ffmpeg：请放到软件同级目录，或同级 ffmpeg/bin 下（ffmpeg.exe）");
}

}  // namespace
}  // namespace rec
