#pragma once
// The one application state every command receives and every background thread copies.
// A copy shares every cell with the state it was made from: only the paths are values.
#include <filesystem>
#include <optional>
#include <string>

#include "app/background_jobs.hpp"
#include "common/error.hpp"
#include "common/guarded.hpp"
#include "deepseek/title_request.hpp"
#include "recorder/recorder.hpp"

namespace rec {

struct AppState {
    std::filesystem::path recordings_dir;
    std::filesystem::path settings_path;
    // Folder of the per-user key that protects the API key in settings.json (outside data/).
    std::filesystem::path key_dir;
    // Where song recognition sends its request (the program's built-in service unless a test
    // build names another).
    ChatService chat_service;
    // The one recorder; the setup hook creates it.
    std::shared_ptr<Recorder> recorder;
    SharedCell<std::string> record_format = make_cell<std::string>("wav");
    // The owner of background work and of the recordings' busy marks.
    std::shared_ptr<BackgroundJobs> jobs = BackgroundJobs::create();

    // A copy for a thread or a task: same cells, copied paths.
    AppState clone() const { return *this; }
};

// The current record format; "wav" when its lock is poisoned.
std::string current_record_format(const AppState& state);
// Stores a normalised format; skipped when the lock is poisoned.
void store_record_format(const AppState& state, const std::string& format);

// Busy-mark tests.
bool is_finishing(const AppState& state, const std::string& id);
bool is_recognizing(const AppState& state, const std::string& id);
bool is_editing(const AppState& state, const std::string& id);

}  // namespace rec
