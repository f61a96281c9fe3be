#include "app/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "app/app_state.hpp"
#include "app/key_protection.hpp"
#include "app/texts.hpp"
#include "common/random_tag.hpp"
#include "common/text.hpp"

namespace rec {

void to_json(ojson& j, const DeepSeekSettings& s) {
    j = ojson::object();
    j["enabled"] = s.enabled;
    j["apiKey"] = s.api_key;
    j["configured"] = s.configured;
}

std::string default_record_format() { return "wav"; }

std::string normalize_record_format(std::string_view text) {
    const std::string t = ascii_lower(trim_unicode_ws(text));
    for (const char* rate : {"320", "256", "192"}) {
        const std::string r(rate);
        if (t == "mp3_" + r || t == "mp3-" + r || t == r) return "mp3_" + r;
    }
    return "wav";
}

DeepSeekSettings deepseek_settings_view(const AppSettings& settings) {
    DeepSeekSettings view;
    view.enabled = settings.deepseek_enabled;
    view.api_key = trim_unicode_ws(settings.deepseek_api_key);
    view.configured = !view.api_key.empty();
    return view;
}

namespace {

std::string system_text(int error) { return std::system_category().message(error); }

// The whole file, or none when it cannot be read as a regular file.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(buffer).str();
}

constexpr std::string_view kTemporaryInfix = ".tmp.";

// Writes the bytes under a temporary name beside the file and renames it over the file, so a
// failed write (a full disk) leaves the old settings intact instead of a truncated file.
Result<void, std::string> write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::path tmp = path;
    tmp += std::string(kTemporaryInfix) + random_tag();
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return system_text(errno);
    std::size_t put = 0;
    int err = 0;
    while (put < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        put += static_cast<std::size_t>(n);
    }
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(tmp.c_str());
        return system_text(err);
    }
    return {};
}

std::string json_string(const std::string& text) {
    return json(text).dump(-1, ' ', false, json::error_handler_t::strict);
}

std::mutex settings_file_mutex;

}  // namespace

void remove_leftover_temporaries(const std::filesystem::path& path) {
    const std::string prefix = path.filename().string() + std::string(kTemporaryInfix);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string_view tag = std::string_view(name).substr(std::min(name.size(), prefix.size()));
        // Only names this writer makes: the prefix and eight lower-case hexadecimal digits.
        if (!name.starts_with(prefix) || tag.size() != 8 ||
            tag.find_first_not_of("0123456789abcdef") != std::string_view::npos)
            continue;
        std::error_code kind;
        if (it->is_symlink(kind) || !it->is_regular_file(kind)) continue;
        std::filesystem::remove(it->path(), kind);
    }
}

std::string settings_file_text(const std::string& record_format, bool deepseek_enabled,
                               const std::string& stored_key) {
    return "{\n  \"recordFormat\": " + json_string(record_format) + ",\n  \"deepseekEnabled\": " +
           (deepseek_enabled ? "true" : "false") + ",\n  \"deepseekApiKey\": " + json_string(stored_key) + "\n}";
}

std::filesystem::path unreadable_copy_path(const std::filesystem::path& settings_path) {
    std::filesystem::path bad = settings_path;
    bad += ".bad";
    return bad;
}

AppSettings load_settings(const std::filesystem::path& path, const std::filesystem::path& key_dir) {
    AppSettings settings;
    settings.record_format = default_record_format();
    auto text = read_file(path);
    if (!text) {
        // A file that is there but cannot be read is still the user's: it is kept, not saved over.
        std::error_code ec;
        settings.keep_unreadable_file = std::filesystem::is_regular_file(path, ec);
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
    if (settings.unreadable_stored_key && settings.deepseek_api_key.empty()) {
        stored = *settings.unreadable_stored_key;
    } else if (!settings.deepseek_api_key.empty()) {
        auto protected_key = protect_key(settings.deepseek_api_key, key_dir);
        if (!protected_key) return protected_key.error();
        stored = std::move(*protected_key);
    }
    std::string text;
    try {
        text = settings_file_text(settings.record_format, settings.deepseek_enabled, stored);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    // The unreadable file moves aside (replacing an older copy) before anything replaces it.
    if (settings.keep_unreadable_file && ::rename(path.c_str(), unreadable_copy_path(path).c_str()) != 0 &&
        errno != ENOENT)
        return system_text(errno);
    return write_file(path, text);
}

Result<AppSettings, std::string> update_settings(const std::filesystem::path& path,
                                                 const std::filesystem::path& key_dir,
                                                 const std::function<void(AppSettings&)>& change) {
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
