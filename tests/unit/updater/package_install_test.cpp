/*
 * Runs install_package on real archives and a small installed program folder, and judges it by
 * comparing the whole folder before and after. Archives are built with tar, the folder is turned
 * into a map of paths and contents, and a replaceable rename function makes a chosen step fail.
 * The rules under test: program files are replaced, the data folder stays as it was, and a refused
 * or failed install changes nothing.
 */
#include "updater/package_install.hpp"

#include <gtest/gtest.h>

#include "fakes/minisign_fixture.hpp"
#include "updater/texts.hpp"

namespace fs = std::filesystem;

namespace rec::updater {
namespace {

using rec::testing::quoted;
using rec::testing::read_text;
using rec::testing::run_quiet;
using rec::testing::TempFolder;
using rec::testing::write_text;

const std::string program = "tamberlo-recorder";

class PackageInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(app / "data" / "recordings");
        fs::create_directories(app / "share");
        write_text(app / program, "old program");
        write_text(app / "share" / "icon.png", "old icon");
        write_text(app / "data" / "recordings" / "20260101-aaaaaaaa.wav", "RIFF recording");
        write_text(app / "data" / "settings.json", "{}");
    }

    // Packs `files` (name -> content, names may hold folders) into a .tar.gz.
    fs::path pack(const std::map<std::string, std::string>& files) {
        // A fresh number per call gives each archive its own source folder, so files of an earlier
        // package cannot slip in.
        fs::path src = dir / ("src" + std::to_string(++packs));
        for (const auto& [name, content] : files) {
            fs::create_directories((src / name).parent_path());
            write_text(src / name, content);
        }
        fs::path out = dir / ("package" + std::to_string(packs) + ".tar.gz");
        EXPECT_EQ(run_quiet("tar -czf " + quoted(out) + " -C " + quoted(src) + " ."), 0);
        return out;
    }

    // Everything under the program folder, path -> content.
    std::map<std::string, std::string> snapshot() {
        // Folders are recorded too, with a marker for content, so an empty folder left behind also
        // makes two snapshots differ.
        std::map<std::string, std::string> all;
        for (auto& e : fs::recursive_directory_iterator(app))
            all[fs::relative(e.path(), app).string()] = e.is_regular_file() ? read_text(e.path()) : "<dir>";
        return all;
    }

    TempFolder dir;
    fs::path app = dir / "app";
    int packs = 0;
};

TEST_F(PackageInstallTest, ReplacesTheProgramsFilesAndLeavesDataAlone) {
    // The package brings its own data/settings.json to show that it is skipped: the old {} has to
    // survive.
    auto package = pack({{program, "new program"}, {"share/icon.png", "new icon"}, {"data/settings.json", "evil"}});
    auto before = snapshot();
    ASSERT_TRUE(install_package(package, app, program).ok());
    auto after = snapshot();
    EXPECT_EQ(after[program], "new program");
    EXPECT_EQ(after["share/icon.png"], "new icon");
    for (const auto& [path, content] : before)
        if (path.starts_with("data")) {
            EXPECT_EQ(after[path], content) << path;
        }
    // Turns the old snapshot into the expected one; the equality below then also catches files
    // added or lost anywhere.
    before[program] = "new program";
    before["share/icon.png"] = "new icon";
    EXPECT_EQ(after, before);  // no staging or backup folder left behind
}

TEST_F(PackageInstallTest, AFailedSwapPutsEverythingBack) {
    auto package = pack({{program, "new program"}, {"share/icon.png", "new icon"}, {"zz-extra", "extra"}});
    // Taken once: each round must restore this state exactly, so the next one starts from it too.
    auto before = snapshot();
    // Five renames: two entries moved aside and replaced, one new entry placed.
    for (int failing_rename : {1, 2, 3, 4, 5}) {
        int calls = 0;
        RenameFn flaky = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
            // Just the chosen call fails, leaving its file in place; calls after it go to
            // plain_rename, so moves that put things back can work.
            if (++calls == failing_rename)
                ec = std::make_error_code(std::errc::io_error);
            else
                plain_rename(from, to, ec);
        };
        auto r = install_package(package, app, program, flaky);
        ASSERT_FALSE(r.ok()) << failing_rename;
        EXPECT_TRUE(r.error().message().starts_with(texts::install_failed));
        EXPECT_EQ(snapshot(), before) << "rename " << failing_rename << " failed";
    }
}

TEST_F(PackageInstallTest, RefusesPackagesThatAreBrokenOrLackTheProgram) {
    auto before = snapshot();
    auto without = pack({{"share/icon.png", "new icon"}});
    EXPECT_EQ(install_package(without, app, program).error().message(),
              std::string(texts::package_lacks_program) + program);
    write_text(dir / "junk.tar.gz", "not an archive");
    EXPECT_EQ(install_package(dir / "junk.tar.gz", app, program).error().message(), texts::unpack_failed);
    // One check covers both refusals: neither may have touched the program folder.
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace rec::updater
