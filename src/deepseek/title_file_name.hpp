#pragma once
// The file name a recognised title gives a recording: characters a file name may not hold become
// blanks, the length is limited, ".wav" ends it. The rename keeps everything before the last dot.
#include <cstddef>
#include <string>
#include <string_view>

namespace rec {

// The name before ".wav" is cut to this many characters when it is longer than this many bytes...
inline constexpr std::size_t kTitleNameChars = 120;
// ...and then to this many bytes at a character boundary, so a stem with a collision number and
// an extension stays well within the 255 bytes of a Linux file name.
inline constexpr std::size_t kTitleNameMaxBytes = 200;

// Each of \ / : * ? " < > | and each control character (U+0000-U+001F, U+007F-U+009F) becomes a blank.
std::string replace_unsafe_file_name_chars(std::string_view text);

// Unsafe characters replaced, pairs of blanks collapsed, white space and then full stops
// trimmed at both ends. May be empty.
std::string sanitize_file_name_part(std::string_view text);

// "{artist} - {title}" or the title alone ("未命名歌曲" when the title gives nothing), limited
// in length, with ".wav" at its end; never empty and never holding ".tmp." in any ASCII case.
std::string build_title_file_name(std::string_view title, std::string_view artist);

}  // namespace rec
