#pragma once
// The four settings commands.
#include <string>

#include "app/app_state.hpp"
#include "app/settings.hpp"

namespace rec {

// The format held in the state ("wav" when its lock is poisoned); the file is not read.
std::string get_record_format(const AppState& state);
// Stores the normalised format in the state first, then in the file.
Answer<std::string> set_record_format(const std::string& format, const AppState& state);
DeepSeekSettings get_deepseek_settings(const AppState& state);
Answer<DeepSeekSettings> set_deepseek_settings(bool enabled, const std::string& api_key, const AppState& state);

}  // namespace rec
