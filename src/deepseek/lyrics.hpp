#pragma once
// The first lyric lines of an SRT subtitle: the text lines of its cues, without markup, with
// white space collapsed and repeats of the line before dropped.
#include <cstddef>
#include <string>
#include <string_view>

namespace rec {

inline constexpr std::size_t kMaxLyricLines = 6;
// Lyrics shorter than this many bytes (trimmed) are too few to name a song.
inline constexpr std::size_t kShortestLyricBytes = 4;

// At most six lines joined by "\n"; the empty text when the subtitle holds none.
std::string extract_lyric_lines(std::string_view subtitle);

// "HH:MM:SS,fff" with any number of digits per part (at most 32 bits each), "," or "." before
// the fraction, minutes and seconds below 60; white space around it is ignored.
bool is_srt_timestamp(std::string_view text);

}  // namespace rec
