#pragma once
// The settings record, its file settings.json, and the record-format rule.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/json.hpp"

namespace rec {

struct AppState;

struct AppSettings {
    std::string record_format = "wav";
    bool deepseek_enabled = false;
    std::string deepseek_api_key;  // plain, as the user gave it
    // A protected key this user cannot open any more (its key file lost): kept in the file as
    // stored, through every save, until a new key is set (which must reset this).
    std::optional<std::string> unreadable_stored_key;
    // The file on disk could not be read or parsed: the next save first keeps it beside itself
    // as settings.json.bad, so the key it may hold is never lost.
    bool keep_unreadable_file = false;

    void set_api_key(std::string plain) {
        deepseek_api_key = std::move(plain);
        unreadable_stored_key.reset();
    }
};

struct DeepSeekSettings {
    bool enabled = false;
    std::string api_key;  // trimmed
    bool configured = false;
};
void to_json(ojson& j, const DeepSeekSettings& s);

std::string default_record_format();
// Trim (Unicode white space), ASCII lower case, then one of "wav", "mp3_320", "mp3_256", "mp3_192".
std::string normalize_record_format(std::string_view text);
DeepSeekSettings deepseek_settings_view(const AppSettings& settings);

// Never fails: a missing file gives the defaults silently; a file that cannot be read, decoded
// or parsed gives the defaults marked keep_unreadable_file, and (unless it could not be read at
// all) one line on standard error naming the path and the position (never the content).
// key_dir holds the key that opens a protected API key.
AppSettings load_settings(const std::filesystem::path& path, const std::filesystem::path& key_dir);
// Writes the file form byte for byte, the key protected. Error texts are the system's.
Result<void, std::string> save_settings(const std::filesystem::path& path, const AppSettings& settings,
                                        const std::filesystem::path& key_dir);

// Where the next save keeps a settings file that could not be read: settings.json.bad.
std::filesystem::path unreadable_copy_path(const std::filesystem::path& settings_path);

// The file form of a record whose key is already in its stored form (for tests and save).
std::string settings_file_text(const std::string& record_format, bool deepseek_enabled,
                               const std::string& stored_key);

// Parses the text (byte-order mark already dropped): the record with the key as stored, or the
// description of the failure ending with its line and column. Never quotes the text.
struct StoredSettings {
    std::string record_format = "wav";
    bool deepseek_enabled = false;
    std::string stored_key;
};
Result<StoredSettings, std::string> parse_settings_text(const std::string& text);

// Load, change and save under one process-wide lock, so that concurrent changes (the settings
// commands on the main thread, a recording's start on the blocking pool) never lose each other.
// Answers the record as saved, or the save's error text.
Result<AppSettings, std::string> update_settings(const std::filesystem::path& path,
                                                 const std::filesystem::path& key_dir,
                                                 const std::function<void(AppSettings&)>& change);

// The same, with the paths of the state.
AppSettings load_settings(const AppState& state);
Result<AppSettings, std::string> update_settings(const AppState& state,
                                                 const std::function<void(AppSettings&)>& change);

}  // namespace rec
