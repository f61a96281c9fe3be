/*
 * Loads, normalises and saves the user's settings, with the API key encrypted on disk and plain in
 * memory. Loading turns every failure into defaults plus marks in the record, and saving reads
 * those marks to keep an unreadable file or key from being lost. A change therefore has to start
 * from a loaded record, which update_settings ensures by loading, changing and saving under one
 * mutex. The plain load and save functions do not take that mutex themselves.
 */
#include "app/settings.hpp"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "app/app_state.hpp"
#include "app/key_protection.hpp"
#include "app/texts.hpp"
#include "common/files.hpp"
#include "common/text.hpp"

namespace rec {

void to_json(ojson& j, const DeepSeekSettings& s) {
    j = ojson::object();
    j["enabled"] = s.enabled;
    j["apiKey"] = s.api_key;
    j["configured"] = s.configured;
}

std::string default_record_format() { return "wav"; }

// " MP3-256 " and "256" both become "mp3_256"; an unlisted rate such as "mp3_128" falls back to
// "wav", as does empty text.
std::string normalize_record_format(std::string_view text) {
    const std::string t = ascii_lower(trim_unicode_ws(text));
    for (const char* rate : {"320", "256", "192"}) {
        const std::string r(rate);
        if (t == "mp3_" + r || t == "mp3-" + r || t == r) return "mp3_" + r;
    }
    return "wav";
}

// The key is trimmed only in this view, so one made of white space alone shows as not configured
// while the settings record keeps it unchanged.
DeepSeekSettings deepseek_settings_view(const AppSettings& settings) {
    DeepSeekSettings view;
    view.enabled = settings.deepseek_enabled;
    view.api_key = trim_unicode_ws(settings.deepseek_api_key);
    view.configured = !view.api_key.empty();
    return view;
}

namespace {

// Strict mode throws on invalid UTF-8 instead of replacing bytes; save_settings turns that into an
// error text.
std::string json_string(const std::string& text) {
    return json(text).dump(-1, ' ', false, json::error_handler_t::strict);
}

std::mutex settings_file_mutex;

}  // namespace

std::string settings_file_text(const std::string& record_format, bool deepseek_enabled,
                               const std::string& stored_key) {
    return "{\n  \"recordFormat\": " + json_string(record_format) + ",\n  \"deepseekEnabled\": " +
           (deepseek_enabled ? "true" : "false") + ",\n  \"deepseekApiKey\": " + json_string(stored_key) + "\n}";
}

// Appends to the whole name, so settings.json becomes settings.json.bad instead of losing its
// extension.
std::filesystem::path unreadable_copy_path(const std::filesystem::path& settings_path) {
    std::filesystem::path bad = settings_path;
    bad += ".bad";
    return bad;
}

AppSettings load_settings(const std::filesystem::path& path, const std::filesystem::path& key_dir) {
    AppSettings settings;
    settings.record_format = default_record_format();
    if (!is_regular(path)) return settings;
    auto text = read_whole_file(path);
    if (!text) {
        // A file that is there but cannot be read is still the user's: it is kept, not saved over.
        settings.keep_unreadable_file = true;
        return settings;
    }
    if (text->rfind("\xEF\xBB\xBF", 0) == 0) text->erase(0, 3);
    auto parsed = parse_settings_text(*text);
    if (!parsed) {
        settings.keep_unreadable_file = true;
        const std::string line = std::string(texts::settings_read_failed_prefix) + display_path(path) +
                                 "): " + parsed.error() + texts::settings_kept_as +
                                 display_path(unreadable_copy_path(path).filename()) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        return settings;
    }
    settings.record_format = normalize_record_format(parsed->record_format);
    settings.deepseek_enabled = parsed->deepseek_enabled;
    // Text without the prefix comes back from unprotect_key as it is, so a plain key in the file
    // loads too and is encrypted at the next save.
    if (auto plain = unprotect_key(parsed->stored_key, key_dir)) {
        settings.deepseek_api_key = std::move(*plain);
    } else {
        settings.unreadable_stored_key = parsed->stored_key;
    }
    return settings;
}

Result<void, std::string> save_settings(const std::filesystem::path& path, const AppSettings& settings,
                                        const std::filesystem::path& key_dir) {
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return ec.message();
    }
    std::string stored;
    // The unopenable key is written back exactly as stored, without encrypting it again, and only
    // while no new key is set. With neither, stored stays empty.
    if (settings.unreadable_stored_key && settings.deepseek_api_key.empty()) {
        stored = *settings.unreadable_stored_key;
    } else if (!settings.deepseek_api_key.empty()) {
        auto protected_key = protect_key(settings.deepseek_api_key, key_dir);
        if (!protected_key) return protected_key.error();
        stored = std::move(*protected_key);
    }
    // The text is built before the old file is touched, so a value that cannot be written as JSON
    // leaves the file where it was.
    std::string text;
    try {
        text = settings_file_text(settings.record_format, settings.deepseek_enabled, stored);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    // The unreadable file moves aside (replacing an older copy) before anything replaces it.
    if (settings.keep_unreadable_file && ::rename(path.c_str(), unreadable_copy_path(path).c_str()) != 0 &&
        errno != ENOENT)
        return std::system_category().message(errno);
    // Atomic replacement means a failed write does not leave a half-written settings file under
    // this name.
    if (const auto ec = write_file_atomically(path, text)) return ec.message();
    return {};
}

Result<AppSettings, std::string> update_settings(const std::filesystem::path& path,
                                                 const std::filesystem::path& key_dir,
                                                 const std::function<void(AppSettings&)>& change) {
    // Held from load to save, so a second caller loads what the first one saved. The mutex is not
    // recursive and change runs under it: change must not call update_settings, or it would
    // deadlock.
    std::lock_guard<std::mutex> l(settings_file_mutex);
    AppSettings settings = load_settings(path, key_dir);
    change(settings);
    auto saved = save_settings(path, settings, key_dir);
    if (!saved) return std::move(saved).error();
    return settings;
}

AppSettings load_settings(const AppState& state) { return load_settings(state.settings_path, state.key_dir); }

Result<AppSettings, std::string> update_settings(const AppState& state,
                                                 const std::function<void(AppSettings&)>& change) {
    return update_settings(state.settings_path, state.key_dir, change);
}

}  // namespace rec
