/*
 * Reads a recording's subtitle file into text, checking the id before a path is made from it.
 */
#include "library/subtitles.hpp"

#include <system_error>

#include "common/files.hpp"
#include "common/text.hpp"
#include "library/recording_id.hpp"
#include "library/texts.hpp"

namespace rec {

Answer<std::optional<std::string>> read_recording_srt(const std::filesystem::path& dir, std::string_view id) {
    if (!is_valid_recording_id(id)) return std::string(library_texts::kInvalidId);
    const auto path = subtitle_path(dir, id);
    if (!is_regular(path)) return std::optional<std::string>{};
    auto bytes = read_whole_file(path);
    if (!bytes) return library_texts::kSubtitleReadFailedPrefix + bytes.error().message();
    std::string text = utf8_lossy(*bytes);
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    // The optional is spelled out because a bare string, as returned above, is the error side of
    // the answer.
    return std::optional<std::string>(std::move(text));
}

}  // namespace rec
