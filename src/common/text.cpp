/*
 * Handles UTF-8 text that may be malformed: validation, lossy repair, trimming, cutting and
 * conversion to and from code points. A strict single-character decoder underlies the validating
 * and trimming functions, and a walker adds replacement characters for those that must accept bad
 * input. The counting and cutting functions skip decoding and only tell continuation bytes from
 * the rest, so their results are exact only for valid text.
 */
#include "common/text.hpp"

namespace rec {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

namespace {

// Decodes one code point at s[i]; returns its length, or 0 when the bytes are not valid UTF-8.
std::size_t decode(std::string_view s, std::size_t i, char32_t& out) {
    // The caller must pass an index inside the text; out is written only on success.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len;
    char32_t cp;
    char32_t min;
    // The lead byte gives the length and top bits, and min is the smallest value that needs that
    // length. C3 A9 starts with 3 and ends as (3 << 6) | 0x29 = 0xE9.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2; cp = b0 & 0x1F; min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3; cp = b0 & 0x0F; min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4; cp = b0 & 0x07; min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms (C0 80 would give 0, below 0x80), values past the Unicode range and
    // surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    out = cp;
    return len;
}

// Length of the longest prefix of an invalid sequence that a decoder skips as one error
// (the WHATWG/Unicode "maximal subpart" rule, so each bad lead byte gives one U+FFFD).
std::size_t invalid_length(std::string_view s, std::size_t i) {
    // Meant for a position where decode returned 0. The result is at least 1, which keeps
    // walk_utf8 advancing.
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t need;
    // Bounds for the second byte only; some leads narrow them to exclude overlong forms,
    // surrogates and values above 0x10FFFF. ED A0 80 therefore stops at once and gives three
    // replacements, one per byte.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
    else if (b0 == 0xE0) { need = 2; lo = 0xA0; }
    else if (b0 == 0xED) { need = 2; hi = 0x9F; }
    else if (b0 >= 0xE1 && b0 <= 0xEF) need = 2;
    else if (b0 == 0xF0) { need = 3; lo = 0x90; }
    else if (b0 == 0xF4) { need = 3; hi = 0x8F; }
    else if (b0 >= 0xF1 && b0 <= 0xF3) need = 3;
    else return 1;
    // For E2 82 41 the 82 fits and 41 does not, so 2 is returned and the A is then read as a
    // character of its own.
    std::size_t n = 1;
    for (std::size_t k = 0; k < need && i + n < s.size(); ++k) {
        const auto b = static_cast<unsigned char>(s[i + n]);
        if (b < lo || b > hi) break;
        lo = 0x80; hi = 0xBF;
        ++n;
    }
    return n;
}

// Calls fn(bytes, code point) for each character; an invalid sequence comes as U+FFFD.
template <class Fn>
void walk_utf8(std::string_view s, Fn fn) {
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        const std::size_t len = decode(s, i, cp);
        if (len) {
            fn(s.substr(i, len), cp);
            i += len;
        } else {
            fn(std::string_view("\xEF\xBF\xBD"), U'\uFFFD');
            i += invalid_length(s, i);
        }
    }
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
    std::string out;
    // Only a first estimate: a replacement takes three bytes, so the result can outgrow the input.
    out.reserve(s.size());
    walk_utf8(s, [&](std::string_view bytes, char32_t) { out.append(bytes); });
    return out;
}

std::size_t valid_utf8_prefix(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        const std::size_t len = decode(s, i, cp);
        // The index of the first bad byte sequence; a character cut off at the end of the text
        // counts as bad too.
        if (!len) return i;
        i += len;
    }
    return i;
}

bool is_valid_utf8(std::string_view s) { return valid_utf8_prefix(s) == s.size(); }

std::string trim_unicode_ws(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        char32_t cp;
        const std::size_t len = decode(s, begin, cp);
        // An invalid byte counts as text, so trimming stops there and keeps it.
        if (!len || !is_unicode_space(cp)) break;
        begin += len;
    }
    // Scans forward and moves end past each non-space character, so inner spaces survive: for " a
    // b " begin is 1 and end finishes at 4.
    std::size_t end = begin;
    std::size_t i = begin;
    while (i < s.size()) {
        char32_t cp;
        std::size_t len = decode(s, i, cp);
        if (!len) len = 1, cp = 0xFFFD;
        i += len;
        if (!is_unicode_space(cp)) end = i;
    }
    return std::string(s.substr(begin, end - begin));
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::size_t count_code_points(std::string_view s) {
    std::size_t n = 0;
    // Counts the bytes that are not of the form 10xxxxxx, one per character in valid text.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string cut_code_points(std::string_view s, std::size_t max) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // Cuts only when a further character begins, so the last one kept retains all its
            // continuation bytes.
            if (n == max) return std::string(s.substr(0, i));
            ++n;
        }
    }
    return std::string(s);
}

std::string cut_utf8_bytes(std::string_view s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return std::string(s);
    // Here s[end] is the first byte left out; while it is a continuation byte the cut would split
    // a character, so it moves back. With 61 C3 A9 and a limit of 2, end drops to 1 and only the a
    // remains.
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return std::string(s.substr(0, end));
}

std::u32string utf8_code_points(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    walk_utf8(s, [&](std::string_view, char32_t cp) { out += cp; });
    return out;
}

std::string utf8_encode(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (char32_t c : code_points) {
        // Six bits go into each continuation byte and the rest into the lead: 0xE9 gives C3 A9.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string display_path(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

std::string fill(std::string_view text, std::initializer_list<std::string_view> values) {
    std::string out;
    auto value = values.begin();
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Inserted values are not scanned again, so a {} inside one stays as text. Placeholders
        // beyond the last value are copied unchanged, and surplus values are ignored.
        if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '}' && value != values.end()) {
            out += *value++;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace rec
