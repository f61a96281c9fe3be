/*
 * Reads and changes the user's settings for the page. The record format is answered from the
 * application state, while the DeepSeek settings are loaded anew for each request.
 */
#include "commands/settings_commands.hpp"

#include "common/text.hpp"

namespace rec {

std::string get_record_format(const AppState& state) { return current_record_format(state); }

Answer<std::string> set_record_format(const std::string& format, const AppState& state) {
    const std::string normalized = normalize_record_format(format);
    store_record_format(state, normalized);
    // If this save fails the caller gets the error, but the state already holds the new format and
    // keeps it.
    auto saved = update_settings(state, [&](AppSettings& s) { s.record_format = normalized; });
    if (!saved) return failure(std::move(saved).error());
    return normalized;
}

DeepSeekSettings get_deepseek_settings(const AppState& state) {
    return deepseek_settings_view(load_settings(state));
}

Answer<DeepSeekSettings> set_deepseek_settings(bool enabled, const std::string& api_key, const AppState& state) {
    auto saved = update_settings(state, [&](AppSettings& s) {
        s.deepseek_enabled = enabled;
        s.set_api_key(trim_unicode_ws(api_key));
    });
    if (!saved) return std::move(saved).error();
    // Built from the settings as saved, so the page sees the outcome of the update rather than its
    // own input.
    return deepseek_settings_view(*saved);
}

}  // namespace rec
