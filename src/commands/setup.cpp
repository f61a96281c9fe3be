/*
 * Brings the program up and hands its end to the exit handling. Setup picks a base folder, creates
 * the data folders, clears and repairs what earlier runs left, loads the settings and only then
 * registers the shared state. The window comes last and is optional. Exit events look that state
 * up again, so before setup has registered it they do nothing.
 */
#include "commands/setup.hpp"

#include <algorithm>
#include <cmath>

#include "app/app_state.hpp"
#include "app/texts.hpp"
#include "common/fatal.hpp"
#include "common/files.hpp"
#include "commands/recording_commands.hpp"
#include "library/folder_repair.hpp"
#include "recorder/wav_repair.hpp"

namespace rec {

namespace fs = std::filesystem;

Result<fs::path, std::string> choose_base_folder(const StartFolders& folders) {
    // A bare file name has no parent and a root is its own parent; both fall through to the next
    // candidate. For "/opt/rec/app" the answer is "/opt/rec".
    if (folders.executable && folders.executable->has_parent_path() &&
        folders.executable->parent_path() != *folders.executable)
        return folders.executable->parent_path();
    if (folders.current) return *folders.current;
    if (folders.app_data) return folders.app_data.value();
    return std::string(texts::no_app_data_folder) + ": " + folders.app_data.error();
}

Result<DataFolders, std::string> create_data_folders(const fs::path& base) {
    DataFolders d{base / "data", base / "data" / "recordings", base / "data" / "settings.json"};
    std::error_code ec;
    // Folders that already exist are no error, so every start can run this.
    fs::create_directories(d.data, ec);
    if (ec) return std::string(texts::cannot_create_data_folder) + ": " + ec.message();
    fs::create_directories(d.recordings, ec);
    if (ec) return std::string(texts::cannot_create_recordings_folder) + ": " + ec.message();
    return d;
}

void remove_stale_database_files(const fs::path& data_dir) {
    for (const char* name : {"recorder.db", "recorder.db-wal", "recorder.db-shm"}) {
        std::error_code ec;
        // A folder that happens to bear one of these names is left alone; fs::remove would delete
        // it if it were empty.
        if (!fs::is_directory(data_dir / name, ec)) fs::remove(data_dir / name, ec);
    }
}

AppSettings settings_at_start(const fs::path& settings_path, const fs::path& key_dir) {
    std::error_code ec;
    // Anything but a regular file at this path leads to the defaults, which are answered even when
    // they cannot be written.
    if (fs::is_regular_file(settings_path, ec)) return load_settings(settings_path, key_dir);
    AppSettings defaults;
    (void)save_settings(settings_path, defaults, key_dir);
    return defaults;
}

// Dividing by the scale gives logical pixels. A height of 1080 at scale 1 gives 561.6 by about
// 954.7. At 768 the height is raised from about 399 to 460, and the width from 782 to 860.
WindowSize window_size_for_monitor(const MonitorInfo& monitor) {
    const double h = std::clamp(monitor.height_px / monitor.scale * 0.52, 460.0, 620.0);
    const double w = std::clamp(h * 1.7, 860.0, 1120.0);
    return {w, h};
}

const std::array<std::uint8_t, 32 * 32 * 4>& fallback_window_icon() {
    // The application's shield with its play mark, drawn on a 64-unit grid like its vector logo.
    static const auto icon = [] {
        std::array<std::uint8_t, 32 * 32 * 4> px{};
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                // Samples each pixel at its centre in the 64-unit grid: x = 15 gives u = 31, one
                // unit from the middle line at 32.
                const double u = 2.0 * x + 1, v = 2.0 * y + 1, side = std::abs(u - 32);
                const bool upper = v >= 4 + side / 3 && v <= 30 && side <= 24;
                // Below v = 30 the outline is the lower half of an ellipse 24 wide and 30 high
                // from its centre, which joins the straight sides above.
                const bool lower = v > 30 && std::pow(side / 24, 2) + std::pow((v - 30) / 30, 2) <= 1;
                // A triangle pointing right: its left edge is at u = 24, where it reaches 10 units
                // up and down, and its tip is at u = 42.
                const bool play = u >= 24 && std::abs(v - 32) <= (42 - u) * 10 / 18;
                std::uint8_t* p = &px[(y * 32 + x) * 4];
                if (!(upper || lower)) continue;  // transparent
                const std::uint32_t colour = play ? 0x1b1b1f : 0xc9a227;
                p[0] = colour >> 16, p[1] = (colour >> 8) & 0xff, p[2] = colour & 0xff, p[3] = 0xff;
            }
        }
        return px;
    }();
    return icon;
}

void setup_app(const AppHandle& app, MainWindowPort* window, const StartFolders& folders,
               const fs::path& key_dir) {
    auto base = choose_base_folder(folders);
    // The steps below use the folders without another check, so they rely on fatal_error not
    // returning.
    if (!base) fatal_error(base.error());
    auto dirs = create_data_folders(base.value());
    if (!dirs) fatal_error(dirs.error());
    remove_stale_database_files(dirs->data);
    // What a kill or crash during a job left in the recordings folder.
    repair_recordings_folder(dirs->recordings);
    // What a kill left behind: temporaries of a cut-short save, headers a crash left behind.
    remove_leftover_temporaries(dirs->settings);
    repair_cut_wav_headers(dirs->recordings);  // no recording of this run has started yet
    const AppSettings settings = settings_at_start(dirs->settings, key_dir);

    auto state = std::make_shared<AppState>();
    state->recorder = Recorder::create();
    state->recordings_dir = dirs->recordings;
    state->settings_path = dirs->settings;
    state->key_dir = key_dir;
    store_record_format(*state, settings.record_format);
    // Registered only when every field is set, so a command that finds the state finds it
    // complete.
    if (app.states) app.states->manage<AppState>(state);

    if (!window) return;
    const auto& icon = fallback_window_icon();
    window->set_icon_rgba(icon, 32, 32);
    const auto monitor = window->primary_monitor();
    // Without a known monitor the window keeps its size and place but already has its icon.
    if (!monitor) return;
    const WindowSize size = window_size_for_monitor(*monitor);
    window->set_size(size.width, size.height);
    window->centre();
}

// Both events may arrive in one shutdown, so the exit handling has to bear being run twice.
void handle_run_event(const AppHandle& app, RunEvent event) {
    if (event != RunEvent::ExitRequested && event != RunEvent::Exit) return;
    const auto state = app.states ? app.states->get<AppState>() : nullptr;
    if (state) on_app_exit(*state);
}

}  // namespace rec
