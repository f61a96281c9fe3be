#include "commands/setup.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/app_state.hpp"

using namespace rec;
namespace fs = std::filesystem;

namespace {

class FakeWindow : public MainWindowPort {
public:
    std::optional<MonitorInfo> monitor;
    std::vector<std::string> requests;
    std::size_t icon_bytes = 0;

    bool set_icon_rgba(std::span<const std::uint8_t> pixels, int width, int height) override {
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
        std::snprintf(text, sizeof text, "size %.2f x %.2f", w, h);
        requests.push_back(text);
        return true;
    }
    bool centre() override {
        requests.push_back("centre");
        return true;
    }
};

class Setup : public ::testing::Test {
protected:
    void SetUp() override {
        base = fs::temp_directory_path() /
               ("setup-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base);
        fs::create_directories(base);
        keys = base / "keys";
        app.states = std::make_shared<StateRegistry>();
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
        EXPECT_EQ(got ? got.value().string() : got.error(), c.expected);
    }
}

TEST_F(Setup, PreparesTheDataFolderSettingsStateAndWindow) {
    fs::create_directories(base / "data");
    for (const char* stale : {"recorder.db", "recorder.db-wal"}) std::ofstream(base / "data" / stale) << "x";
    fs::create_directory(base / "data" / "recorder.db-shm");  // a folder of that name stays
    fs::create_directories(base / "data" / "recordings");
    std::ofstream(base / "data" / "recordings" / "cut.wav.replace.bak") << "the only copy";
    FakeWindow window;
    window.monitor = MonitorInfo{1080, 1};

    setup_app(app, &window, folders, keys);

    EXPECT_TRUE(fs::is_directory(base / "data" / "recordings"));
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
    EXPECT_EQ(window.requests,
              (std::vector<std::string>{"icon 32x32", "monitor", "size 954.72 x 561.60", "centre"}));
    EXPECT_EQ(window.icon_bytes, 4096u);
}

TEST_F(Setup, ReadsAnExistingSettingsFileAndLeavesItAsItIs) {
    fs::create_directories(base / "data");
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
    wav.append(4 * 100, '\x05');
    std::ofstream(data / "recordings" / "cut.wav", std::ios::binary) << wav;

    setup_app(app, nullptr, folders, keys);

    for (const auto& f : files) EXPECT_EQ(fs::exists(data / f.name), !f.removed) << f.name;
    EXPECT_TRUE(fs::is_directory(data / "settings.json.tmp.feedf00d"));
    EXPECT_TRUE(fs::is_symlink(data / "settings.json.tmp.00000000"));
    std::ifstream in(data / "recordings" / "cut.wav", std::ios::binary);
    const std::string repaired(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(repaired.substr(40, 4), std::string("\x90\x01\0\0", 4));  // 400 bytes of data
}

TEST_F(Setup, ASettingsFolderGivesTheDefaultsAndStays) {
    fs::create_directories(base / "data" / "settings.json");
    setup_app(app, nullptr, folders, keys);
    EXPECT_TRUE(fs::is_directory(base / "data" / "settings.json"));
    EXPECT_EQ(current_record_format(*app.states->get<AppState>()), "wav");
}

TEST_F(Setup, FolderFailuresNameTheirStep) {
    std::ofstream(base / "file") << "x";
    const auto no_data = create_data_folders(base / "file");
    ASSERT_FALSE(no_data);
    EXPECT_TRUE(no_data.error().starts_with("无法创建 data 目录: ")) << no_data.error();

    fs::create_directories(base / "ok" / "data");
    std::ofstream(base / "ok" / "data" / "recordings") << "x";
    const auto no_recordings = create_data_folders(base / "ok");
    ASSERT_FALSE(no_recordings);
    EXPECT_TRUE(no_recordings.error().starts_with("无法创建录音目录: ")) << no_recordings.error();
}

TEST_F(Setup, ABaseFolderWithoutDataEndsTheProgramWithoutTryingTheOthers) {
    std::ofstream(base / "data") << "not a folder";
    folders.current = base / "elsewhere";
    EXPECT_EXIT(setup_app(app, nullptr, folders, keys), ::testing::ExitedWithCode(101), "无法创建 data 目录");
    EXPECT_FALSE(fs::exists(base / "elsewhere"));
}

}  // namespace

namespace {

TEST_F(Setup, RunEventsReachTheExitHandlingTwiceSafely) {
    handle_run_event(app, RunEvent::ExitRequested);  // before the state exists: nothing to do
    setup_app(app, nullptr, folders, keys);
    handle_run_event(app, RunEvent::ExitRequested);
    handle_run_event(app, RunEvent::Exit);
    EXPECT_EQ(app.states->get<AppState>()->recorder->status().state, "idle");
}

}  // namespace
