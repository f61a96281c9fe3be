#pragma once
// Text helpers shared by every subsystem: Unicode white space, ASCII case, UTF-8 with
// replacement of invalid bytes, and cuts by code points.
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace rec {

// True for the code points of Unicode's White_Space property.
bool is_unicode_space(char32_t c);
// Removes leading and trailing Unicode white space (not only ASCII blanks).
std::string trim_unicode_ws(std::string_view s);
std::string ascii_lower(std::string_view s);
// Decodes UTF-8, replacing every invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// The length of the longest prefix that is valid UTF-8: the index of the first bad byte.
std::size_t valid_utf8_prefix(std::string_view bytes);
// The first max_code_points code points of valid UTF-8 text.
std::string cut_code_points(std::string_view utf8, std::size_t max_code_points);
std::size_t count_code_points(std::string_view utf8);
// The longest start of valid UTF-8 text within max_bytes bytes that ends on a character boundary.
std::string cut_utf8_bytes(std::string_view utf8, std::size_t max_bytes);
// The code points of UTF-8 text (an invalid byte gives U+FFFD), and back.
std::u32string utf8_code_points(std::string_view utf8);
std::string utf8_encode(std::u32string_view code_points);
// A path's bytes as UTF-8 for messages and answers.
std::string display_path(const std::filesystem::path& p);
// Puts the values into the "{}" places of a text, in order; places beyond the values stay as they are.
std::string fill(std::string_view text, std::initializer_list<std::string_view> values);

}  // namespace rec
