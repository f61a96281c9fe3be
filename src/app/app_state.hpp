#pragma once
// The one application state every command receives and every background thread copies.
// A copy shares every cell with the state it was made from: only the paths are values.
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/error.hpp"
#include "common/guarded.hpp"
#include "common/thread.hpp"
#include "deepseek/title_request.hpp"
#include "recorder/recorder.hpp"

namespace rec {

using IdSet = std::unordered_set<std::string>;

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
    SharedCell<IdSet> finishing_ids = make_cell<IdSet>();
    SharedCell<IdSet> recognizing_ids = make_cell<IdSet>();
    SharedCell<IdSet> editing_ids = make_cell<IdSet>();
    SharedCell<std::optional<BackgroundThread>> background_thread =
        make_cell<std::optional<BackgroundThread>>();
    // The short threads that wait for replaced background threads; the exit handling waits for
    // them too, so that no replaced edit is cut short.
    SharedCell<std::vector<BackgroundThread>> joining_threads = make_cell<std::vector<BackgroundThread>>();

    // A copy for a thread or a task: same cells, copied paths.
    AppState clone() const { return *this; }
};

// The current record format; "wav" when its lock is poisoned.
std::string current_record_format(const AppState& state);
// Stores a normalised format; skipped when the lock is poisoned.
void store_record_format(const AppState& state, const std::string& format);

// Busy-mark tests: false when the set's lock is poisoned.
bool is_finishing(const AppState& state, const std::string& id);
bool is_recognizing(const AppState& state, const std::string& id);
bool is_editing(const AppState& state, const std::string& id);

// Marks and unmarks; a poisoned lock skips the change, an absent id is no failure.
void begin_finishing(const AppState& state, const std::string& id);
void end_finishing(const AppState& state, const std::string& id);
void end_edit_job(const AppState& state, const std::string& id);
void end_recognition(const AppState& state, const std::string& id);

// Refuse with the text of the running job, else mark the id. The last test and the insertion
// are one step under the set's lock, so two callers for one id cannot both pass.
Result<void, std::string> begin_edit_job(const AppState& state, const std::string& id);
Result<void, std::string> begin_recognition(const AppState& state, const std::string& id);

// Keeps a new finishing or editing thread as the latest background thread. A previous one is
// handed to a short thread that waits for it; with a poisoned slot the new thread runs unjoined.
void store_background_thread(const AppState& state, BackgroundThread handle);
// Body of that short thread: waits for the old thread and drops its outcome.
void join_previous_finaliser(BackgroundThread old);
// Exit handling: takes the kept thread out and waits for it, holding the slot's lock meanwhile;
// then waits for every joining thread, so every replaced thread still running has ended too.
void wait_for_background_thread(const AppState& state);

}  // namespace rec
