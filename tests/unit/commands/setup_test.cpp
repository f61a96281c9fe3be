/*
 * Runs the program's start on a throwaway folder and checks what it leaves behind: the files on
 * disk, the AppState in the registry and the requests a fake window received. Tests on the Setup
 * fixture plant files under base, mostly in base/data, and then call setup_app, which works in
 * base because the executable's path lies there. A null window limits a start to the files and the
 * state. Plain tests check the window size and the choice of base folder on their own, and the
 * last test sends run events before and after the state exists.
 */
#include "commands/setup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include "app/app_state.hpp"
#include "library/folder_repair.hpp"

using namespace rec;
namespace fs = std::filesystem;

namespace {

// Writes each call into requests as text, in call order, so one comparison checks which calls were
// made, with which values and in which order. The setters answer true, so no window failure is
// played out here. An empty monitor stands for a machine where no primary monitor is found.
class FakeWindow : public MainWindowPort {
public:
    std::optional<MonitorInfo> monitor;
    std::vector<std::string> requests;
    std::size_t icon_bytes = 0;

    bool set_icon_rgba(std::span<const std::uint8_t> pixels, int width, int height) override {
        // Keeps the length alone, since the span does not own the pixels and may not outlive the
        // call.
        icon_bytes = pixels.size();
        requests.push_back("icon " + std::to_string(width) + "x" + std::to_string(height));
        return true;
    }
    std::optional<MonitorInfo> primary_monitor() override {
        requests.push_back("monitor");
        return monitor;
    }
    bool set_size(double w, double h) override {
        char text[64];
        // Two decimals give a size one fixed text form: 561.6 is recorded as 561.60.
        std::snprintf(text, sizeof text, "size %.2f x %.2f", w, h);
        requests.push_back(text);
        return true;
    }
    bool centre() override {
        requests.push_back("centre");
        return true;
    }
};

// Gives each test an empty base folder and an empty state registry, so no files or state pass from
// one test to the next.
class Setup : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep runs at the same time apart. The folder is still
        // emptied first, because an ended run may have left one under the same name.
        base = fs::temp_directory_path() /
               ("setup-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base);
        fs::create_directories(base);
        keys = base / "keys";
        app.states = std::make_shared<StateRegistry>();
        // The parent of this path is what counts, so the executable itself is not created. The
        // other two candidates point at folders that do not exist: a start that chose one of them
        // would leave nothing under base and fail the checks.
        folders.executable = base / "tamberlo-recorder";
        folders.current = fs::path("/nonexistent-current");
        folders.app_data = fs::path("/nonexistent-app-data");
    }
    void TearDown() override { fs::remove_all(base); }

    fs::path base, keys;
    AppHandle app;
    StartFolders folders;
};

TEST(WindowSize, FollowsThePrimaryMonitorWithinTheClamps) {
    struct Case {
        double height, scale, w, h;
    };
    // The expected sizes fit this rule: height is 52% of the monitor's height divided by its
    // scale, held between 460 and 620, and width is 1.7 times that height but at least 860. For
    // 1440 at 1.5, 960 * 0.52 = 499.2, and 1.7 times that is 848.64, so the width becomes 860. For
    // 1440 at 1.0, 748.8 is cut to 620, which gives 1054. For 600, 312 is raised to 460.
    const std::vector<Case> cases = {
        {1080, 1.0, 954.72, 561.6}, {1080, 1.25, 860, 460}, {1440, 1.5, 860, 499.2},
        {1440, 1.0, 1054, 620},     {2160, 1.0, 1054, 620}, {2160, 2.0, 954.72, 561.6},
        {600, 1.0, 860, 460},
    };
    for (const auto& c : cases) {
        const WindowSize s = window_size_for_monitor({c.height, c.scale});
        EXPECT_NEAR(s.width, c.w, 1e-9) << c.height << " at " << c.scale;
        EXPECT_NEAR(s.height, c.h, 1e-9) << c.height << " at " << c.scale;
    }
}

TEST(BaseFolder, TakesTheFirstCandidateThatExists) {
    const Result<fs::path, std::string> no_data{std::string("no home")};
    struct Case {
        std::optional<fs::path> exe, cwd;
        Result<fs::path, std::string> data;
        std::string expected;
    };
    // The executable gives its parent folder, so "/" and a bare file name, which have no usable
    // parent, fall through to the current folder. The data folder comes last, and when it is an
    // error its text ends up behind the message's prefix.
    const std::vector<Case> cases = {
        {fs::path("/opt/app/tamberlo-recorder"), fs::path("/home/u"), fs::path("/d"), "/opt/app"},
        {std::nullopt, fs::path("/home/u"), fs::path("/d"), "/home/u"},
        {fs::path("/"), fs::path("/home/u"), fs::path("/d"), "/home/u"},
        {fs::path("tamberlo-recorder"), fs::path("/home/u"), fs::path("/d"), "/home/u"},
        {std::nullopt, std::nullopt, fs::path("/d/com.quorvel.recorder"), "/d/com.quorvel.recorder"},
        {std::nullopt, std::nullopt, no_data, "无法获取应用数据目录: no home"},
    };
    for (const auto& c : cases) {
        const auto got = choose_base_folder(StartFolders{c.exe, c.cwd, c.data});
        // A folder and an error message are both compared as text, so one expected string serves
        // either outcome.
        EXPECT_EQ(got ? got.value().string() : got.error(), c.expected);
    }
}

TEST_F(Setup, PreparesTheDataFolderSettingsStateAndWindow) {
    fs::create_directories(base / "data");
    // The start deletes plain files with these names.
    for (const char* stale : {"recorder.db", "recorder.db-wal"}) std::ofstream(base / "data" / stale) << "x";
    fs::create_directory(base / "data" / "recorder.db-shm");  // a folder of that name stays
    fs::create_directories(base / "data" / "recordings");
    // No cut.wav stands beside this backup, so deleting it as a leftover would lose the recording;
    // it has to be renamed back.
    std::ofstream(base / "data" / "recordings" / "cut.wav.replace.bak") << "the only copy";
    FakeWindow window;
    window.monitor = MonitorInfo{1080, 1};

    setup_app(app, &window, folders, keys);

    EXPECT_TRUE(fs::is_directory(base / "data" / "recordings"));
    // No settings file was planted, so the start wrote the defaults; the size pins the length of
    // that text.
    EXPECT_EQ(fs::file_size(base / "data" / "settings.json"), 79u);
    EXPECT_FALSE(fs::exists(base / "data" / "recorder.db"));
    EXPECT_FALSE(fs::exists(base / "data" / "recorder.db-wal"));
    EXPECT_TRUE(fs::is_directory(base / "data" / "recorder.db-shm"));
    EXPECT_TRUE(fs::exists(base / "data" / "recordings" / "cut.wav"));  // put back from its backup
    EXPECT_FALSE(fs::exists(base / "data" / "recordings" / "cut.wav.replace.bak"));
    auto state = app.states->get<AppState>();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->recordings_dir, base / "data" / "recordings");
    EXPECT_EQ(state->settings_path, base / "data" / "settings.json");
    EXPECT_EQ(state->key_dir, keys);
    ASSERT_TRUE(state->recorder);
    EXPECT_EQ(state->recorder->status().state, "idle");
    EXPECT_EQ(current_record_format(*state), "wav");
    // The monitor is asked before the size is set because the size depends on it, and centring
    // comes last because a later change of size would put the window off centre again. The size is
    // the one for 1080 at scale 1 in the table above.
    EXPECT_EQ(window.requests,
              (std::vector<std::string>{"icon 32x32", "monitor", "size 954.72 x 561.60", "centre"}));
    // 32 x 32 pixels with 4 bytes each make 4096.
    EXPECT_EQ(window.icon_bytes, 4096u);
}

TEST_F(Setup, ReadsAnExistingSettingsFileAndLeavesItAsItIs) {
    fs::create_directories(base / "data");
    // The format's spelling differs from the form used in memory: it is read as mp3_256, yet the
    // file must keep its own bytes, spacing included, so a start may not write the settings back.
    const std::string text = "{\n  \"recordFormat\": \"MP3-256\",\n  \"deepseekEnabled\": true\n}";
    std::ofstream(base / "data" / "settings.json") << text;
    FakeWindow window;  // no primary monitor: neither size nor centring

    setup_app(app, &window, folders, keys);

    EXPECT_EQ(current_record_format(*app.states->get<AppState>()), "mp3_256");
    std::ifstream in(base / "data" / "settings.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
    EXPECT_EQ(window.requests, (std::vector<std::string>{"icon 32x32", "monitor"}));
}

TEST_F(Setup, ClearsWhatAKillLeftBehind) {
    const fs::path data = base / "data";
    fs::create_directories(data / "recordings");
    struct Leftover {
        const char* name;
        bool removed;
    };
    // A leftover temporary is recognised by the exact name settings.json.tmp. followed by eight
    // lowercase hex digits. Capitals, seven digits, nine digits, no digits or another file's name
    // each keep the file.
    const std::vector<Leftover> files = {
        {"settings.json.tmp.0123abcd", true},  {"settings.json.tmp.deadbeef", true},
        {"settings.json.tmp.DEADBEEF", false}, {"settings.json.tmp.0123abc", false},
        {"settings.json.tmp.0123abcde", false}, {"settings.json.tmp.", false},
        {"other.json.tmp.0123abcd", false},    {"settings.json.bad", false},
    };
    for (const auto& f : files) std::ofstream(data / f.name) << "x";
    fs::create_directory(data / "settings.json.tmp.feedf00d");              // a folder stays
    fs::create_symlink(data / "settings.json.bad", data / "settings.json.tmp.00000000");  // so does a link
    // A recording whose header a kill left counting nothing.
    std::string wav = "RIFF" + std::string("\x24\0\0\0", 4) + "WAVEfmt " + std::string("\x10\0\0\0\x01\0\x02\0", 8) +
                      std::string("\x80\xbb\0\0\0\xee\x02\0\x04\0\x10\0", 12) + "data" + std::string(4, '\0');
    // 400 bytes of sound follow a header whose data length is zero. The header's pieces state
    // their own lengths because a zero byte would otherwise end the string early.
    wav.append(4 * 100, '\x05');
    std::ofstream(data / "recordings" / "cut.wav", std::ios::binary) << wav;

    setup_app(app, nullptr, folders, keys);

    for (const auto& f : files) EXPECT_EQ(fs::exists(data / f.name), !f.removed) << f.name;
    EXPECT_TRUE(fs::is_directory(data / "settings.json.tmp.feedf00d"));
    // is_symlink looks at the link itself, where exists would follow it to settings.json.bad.
    EXPECT_TRUE(fs::is_symlink(data / "settings.json.tmp.00000000"));
    std::ifstream in(data / "recordings" / "cut.wav", std::ios::binary);
    const std::string repaired(std::istreambuf_iterator<char>(in), {});
    // The data length starts at byte 40, after pieces of 4, 4, 8, 8, 12 and 4 bytes.
    EXPECT_EQ(repaired.substr(40, 4), std::string("\x90\x01\0\0", 4));  // 400 bytes of data
}

// What a kill at each step of each job leaves in the recordings folder, planted as the job's own
// code leaves it, each followed by a start: the folder then holds the original or the result,
// whole, nothing of the program's working names, and a split's original alone or all its parts
// alone. Files that only look like the program's are left alone.
TEST_F(Setup, AStartPutsTheRecordingsFolderBackInOrderAfterAKill) {
    using Files = std::map<std::string, std::string>;
    // A split's journal as the split writes it: its recording, then each part before it is made;
    // `cut` bytes taken off its end as a kill inside a write leaves it.
    auto journal = [](const fs::path& dir, const std::string& recording, std::vector<std::string> parts,
                      std::size_t cut = 0) {
        // Uses the program's own SplitJournal, so the planted journal keeps the real format if
        // that changes. A failed assertion here leaves the lambda but not the test, which then
        // goes on with the case.
        auto j = SplitJournal::begin(dir / recording);
        ASSERT_TRUE(j);
        for (const auto& part : parts) ASSERT_TRUE(j->add_part(dir / part));
        const fs::path path = SplitJournal::path_for(dir / recording);
        if (cut) fs::resize_file(path, fs::file_size(path) - cut);
    };
    // One kill and its outcome: before holds file names with their contents, and after is the
    // whole folder expected once the start has run.
    struct Case {
        const char* kill;
        Files before;
        std::function<void(const fs::path&)> journal;  // planted beside the files, when set
        Files after;
    };
    const std::string j = std::string(".split-journal.tmp");
    // What survives depends on which files are there. A backup returns to its place when the
    // recording is missing and is deleted when a recording stands there. A split's listed parts go
    // while the original exists and stay once it is gone. With 3 bytes cut off the journal, the
    // second part's name is incomplete, so that file is not taken for the split's and stays. A
    // journal cut short at its start is still cleared away, but other text under a journal's name
    // is kept. Lookalikes fail on a missing stem, an extra ending or another file type.
    const std::vector<Case> cases = {
        {"trim, during its cut", {{"song.wav", "ORIG"}, {"song.trim.tmp.wav", "PAR"}}, {}, {{"song.wav", "ORIG"}}},
        {"MP3 after a take, during its conversion", {{"take.wav", "WAV"}, {"take.convert.tmp.mp3", "PAR"}}, {},
         {{"take.wav", "WAV"}}},
        {"keep, after the recording moved to its backup",
         {{"song.wav.replace.bak", "ORIG"}, {"song.seg.tmp.wav", "RESULT"}}, {}, {{"song.wav", "ORIG"}}},
        {"keep, after the result took the recording's place",
         {{"song.wav", "RESULT"}, {"song.wav.replace.bak", "ORIG"}}, {}, {{"song.wav", "RESULT"}}},
        {"remove, before the join",
         {{"Song.MP3", "ORIG"}, {"Song.cut.p1.tmp.MP3", "P1"}, {"Song.cut.p2.tmp.MP3", "P2"},
          {"Song.cut.concat.txt", "file"}, {"Song.cut.tmp.MP3", "PAR"}},
         {}, {{"Song.MP3", "ORIG"}}},
        {"split, before its first part", {{"song.wav", "ORIG"}},
         [&](const fs::path& d) { journal(d, "song.wav", {}); }, {{"song.wav", "ORIG"}}},
        {"split, during its second part",
         {{"song.wav", "ORIG"}, {"song-p1-aaaaaa.wav", "P1"}, {"song-p2-bbbbbb.wav", "PA"}},
         [&](const fs::path& d) { journal(d, "song.wav", {"song-p1-aaaaaa.wav", "song-p2-bbbbbb.wav"}); },
         {{"song.wav", "ORIG"}}},
        {"split, while naming its second part",
         {{"song.wav", "ORIG"}, {"song-p1-aaaaaa.wav", "P1"}, {"song-p2-bbbbbb.wav", "someone else's"}},
         [&](const fs::path& d) { journal(d, "song.wav", {"song-p1-aaaaaa.wav", "song-p2-bbbbbb.wav"}, 3); },
         {{"song.wav", "ORIG"}, {"song-p2-bbbbbb.wav", "someone else's"}}},
        {"split, while starting its journal", {{"song.wav", "ORIG"}},
         [&](const fs::path& d) { journal(d, "song.wav", {}, 12); }, {{"song.wav", "ORIG"}}},
        {"split, after the original went",
         {{"song-p1-aaaaaa.wav", "P1"}, {"song-p2-bbbbbb.wav", "P2"}},
         [&](const fs::path& d) { journal(d, "song.wav", {"song-p1-aaaaaa.wav", "song-p2-bbbbbb.wav"}); },
         {{"song-p1-aaaaaa.wav", "P1"}, {"song-p2-bbbbbb.wav", "P2"}}},
        {"nothing: names that only look like the program's",
         {{"song.wav", "ORIG"}, {"song.trim.tmp.wav.keep", "x"}, {"notes.tmp.wav", "x"}, {"song.trim.tmp.flac", "x"},
          {".trim.tmp.wav", "x"}, {"song.cut.concat.txt.old", "x"}, {"notes.txt.replace.bak", "x"},
          {"song.wav.split-journal.tmp", "not a journal"}, {"a.wav.split-journal.tmp.txt", "x"}},
         {},
         {{"song.wav", "ORIG"}, {"song.trim.tmp.wav.keep", "x"}, {"notes.tmp.wav", "x"}, {"song.trim.tmp.flac", "x"},
          {".trim.tmp.wav", "x"}, {"song.cut.concat.txt.old", "x"}, {"notes.txt.replace.bak", "x"},
          {"song.wav.split-journal.tmp", "not a journal"}, {"a.wav.split-journal.tmp.txt", "x"}}},
    };
    const fs::path recordings = base / "data" / "recordings";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kill);
        // Empties the recordings folder alone; the settings file written by the first case stays
        // for the later ones.
        fs::remove_all(recordings);
        fs::create_directories(recordings);
        for (const auto& [name, text] : c.before) std::ofstream(recordings / name) << text;
        if (c.journal) c.journal(recordings);
        // A real start begins with an empty registry, so each case gets its own and sees no state
        // from the case before.
        AppHandle started;
        started.states = std::make_shared<StateRegistry>();

        setup_app(started, nullptr, folders, keys);

        Files after;
        for (const auto& e : fs::directory_iterator(recordings)) {
            std::ifstream in(e.path());
            after[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        // Comparing whole maps also catches a journal or temporary file that was left behind, not
        // just a wrong or missing recording.
        EXPECT_EQ(after, c.after);
    }
}

TEST_F(Setup, ASettingsFolderGivesTheDefaultsAndStays) {
    // A folder cannot be read as settings text, so the start goes on with the defaults, and it
    // must not remove the folder to make room for a file.
    fs::create_directories(base / "data" / "settings.json");
    setup_app(app, nullptr, folders, keys);
    EXPECT_TRUE(fs::is_directory(base / "data" / "settings.json"));
    EXPECT_EQ(current_record_format(*app.states->get<AppState>()), "wav");
}

TEST_F(Setup, FolderFailuresNameTheirStep) {
    // A plain file in the way makes folder creation fail for every user, root included, which file
    // permissions would not do.
    std::ofstream(base / "file") << "x";
    const auto no_data = create_data_folders(base / "file");
    ASSERT_FALSE(no_data);
    EXPECT_TRUE(no_data.error().starts_with("无法创建 data 目录: ")) << no_data.error();

    // The data folder exists this time, so the first step passes and the failure comes from the
    // recordings step.
    fs::create_directories(base / "ok" / "data");
    std::ofstream(base / "ok" / "data" / "recordings") << "x";
    const auto no_recordings = create_data_folders(base / "ok");
    ASSERT_FALSE(no_recordings);
    EXPECT_TRUE(no_recordings.error().starts_with("无法创建录音目录: ")) << no_recordings.error();
}

TEST_F(Setup, ABaseFolderWithoutDataEndsTheProgramWithoutTryingTheOthers) {
    std::ofstream(base / "data") << "not a folder";
    folders.current = base / "elsewhere";
    // The exit happens in a child process, so the test itself goes on. Changes in memory are lost
    // with the child, but files it made would remain, which is why the next check looks on disk
    // for the folder named as the second candidate.
    EXPECT_EXIT(setup_app(app, nullptr, folders, keys), ::testing::ExitedWithCode(101), "无法创建 data 目录");
    EXPECT_FALSE(fs::exists(base / "elsewhere"));
}

}  // namespace

namespace {

TEST_F(Setup, RunEventsReachTheExitHandlingTwiceSafely) {
    handle_run_event(app, RunEvent::ExitRequested);  // before the state exists: nothing to do
    setup_app(app, nullptr, folders, keys);
    // Both events arrive with the state in place, so the exit handling must bear running a second
    // time on the same recorder.
    handle_run_event(app, RunEvent::ExitRequested);
    handle_run_event(app, RunEvent::Exit);
    EXPECT_EQ(app.states->get<AppState>()->recorder->status().state, "idle");
}

}  // namespace
