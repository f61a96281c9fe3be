#pragma once
// The program's setup hook and run-event callback: the data folders, the settings file, the
// application state, the fit of window `main` to the screen, and the exit handling. No GTK:
// the shell hands in what it knows (start folders, a port to the window).
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/settings.hpp"
#include "common/app_handle.hpp"
#include "common/app_lifecycle.hpp"
#include "common/error.hpp"

namespace rec {

// The candidates for the base folder, as the shell could obtain them.
struct StartFolders {
    std::optional<std::filesystem::path> executable;  // the program file's full path
    std::optional<std::filesystem::path> current;     // the process's current folder
    Result<std::filesystem::path, std::string> app_data{std::string("unknown")};  // per-user, by identifier
};

// The executable's folder, else the current folder, else the per-user application-data folder;
// the error describes why the last one failed.
Result<std::filesystem::path, std::string> choose_base_folder(const StartFolders& folders);

struct DataFolders {
    std::filesystem::path data, recordings, settings;
};
// data/ and data/recordings/ with their parents; the error is the fatal text of the step that
// failed with the system's description.
Result<DataFolders, std::string> create_data_folders(const std::filesystem::path& base);
// Deletes recorder.db, recorder.db-wal and recorder.db-shm, ignoring every outcome.
void remove_stale_database_files(const std::filesystem::path& data_dir);
// Reads a regular settings file, else writes the defaults (a failed write is ignored).
AppSettings settings_at_start(const std::filesystem::path& settings_path, const std::filesystem::path& key_dir);

struct WindowSize {
    double width = 0, height = 0;  // logical pixels
};
// h = height ÷ scale × 0.52 within 460…620, w = h × 1.7 within 860…1120.
WindowSize window_size_for_monitor(const MonitorInfo& monitor);

// The built-in 32 × 32 RGBA window icon.
const std::array<std::uint8_t, 32 * 32 * 4>& fallback_window_icon();

// The setup hook: runs once on the main thread after window `main` exists (window may be null
// when there is none). Registers AppState with app.states. Ends the program when no base folder
// is found or data/ or data/recordings/ cannot be created. key_dir: the per-user folder of
// the settings' key file.
void setup_app(const AppHandle& app, MainWindowPort* window, const StartFolders& folders,
               const std::filesystem::path& key_dir);

// The run-event callback for the exit-requested and exit events; safe to call twice.
void handle_run_event(const AppHandle& app, RunEvent event);

}  // namespace rec
