#pragma once
// The same-name subtitle of a recording, as text.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace rec {

// The subtitle of id decoded as UTF-8 (invalid bytes replaced, one leading byte-order mark
// dropped), none when it is not a regular file. Errors: "无效的音频 ID", "读取字幕失败: {}".
Answer<std::optional<std::string>> read_recording_srt(const std::filesystem::path& dir,
                                                      std::string_view id);

}  // namespace rec
