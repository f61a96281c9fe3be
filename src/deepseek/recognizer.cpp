/*
 * Runs the checks in order: settings, key, subtitle file, lyric lines, and only then the service
 * request, so a failed check returns its own text before a request is made.
 */
#include "deepseek/recognizer.hpp"

#include "common/text.hpp"
#include "deepseek/lyrics.hpp"
#include "deepseek/texts.hpp"
#include "library/subtitles.hpp"

namespace rec {

using namespace deepseek_texts;

Answer<RecognitionOutcome> recognize_by_lyrics(const std::filesystem::path& recordings_dir, const std::string& id,
                                               const RecognitionSettings& settings, const ChatService& service) {
    if (!settings.enabled) return std::string(kNotEnabled);
    const std::string key = trim_unicode_ws(settings.api_key);
    if (key.empty()) return std::string(kNoKeyConfigured);
    auto subtitle = read_recording_srt(recordings_dir, id);
    if (!subtitle) return std::move(subtitle).error();
    // The outer result carries a read error; an empty inner value means there is no subtitle.
    if (!*subtitle) return fill(kNoSubtitle, {id});
    const std::string lyrics = extract_lyric_lines(**subtitle);
    // The limit counts bytes, so "abc" stops here while two Chinese characters (6 bytes) pass.
    if (trim_unicode_ws(lyrics).size() < kShortestLyricBytes) return std::string(kNoLyrics);
    return request_title_guess(key, lyrics, service);
}

}  // namespace rec
