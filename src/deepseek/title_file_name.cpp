/*
 * Builds a .wav file name from a title and an artist that may be empty. Each part is cleaned on
 * its own, then the two are joined, cut to length and given the extension. The working marker is
 * taken out last, because adding the extension can itself create one.
 */
#include "deepseek/title_file_name.hpp"

#include "common/text.hpp"
#include "deepseek/texts.hpp"

namespace rec {

namespace {

bool is_unsafe(char32_t c) {
    switch (c) {
        case U'\\': case U'/': case U':': case U'*': case U'?': case U'"': case U'<': case U'>': case U'|':
            return true;
        default:
            return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}

bool ends_with_wav(std::string_view name) {
    return name.size() >= 4 && ascii_lower(name.substr(name.size() - 4)) == ".wav";
}

// Working names of the library contain ".tmp." and are never listed: " tmp." takes its place.
std::string without_working_marker(std::string name) {
    // Each pass turns one dot into a blank, so the loop ends. The position found in the lowered
    // copy is used on name itself, which keeps the case of its letters.
    for (;;) {
        const std::size_t at = ascii_lower(name).find(".tmp.");
        if (at == std::string::npos) return name;
        name[at] = ' ';
    }
}

}  // namespace

std::string replace_unsafe_file_name_chars(std::string_view text) {
    std::u32string chars = utf8_code_points(text);
    for (auto& c : chars)
        if (is_unsafe(c)) c = U' ';
    return utf8_encode(chars);
}

std::string sanitize_file_name_part(std::string_view text) {
    std::string s = replace_unsafe_file_name_chars(text);
    // One pass only halves a run of blanks, so passes repeat until no pair is left: four become
    // two, then one.
    for (std::size_t at; (at = s.find("  ")) != std::string::npos;) {
        std::string collapsed;
        for (std::size_t i = 0; i < s.size(); ++i) {
            collapsed += s[i];
            if (s[i] == ' ' && i + 1 < s.size() && s[i + 1] == ' ') ++i;
        }
        s = std::move(collapsed);
    }
    s = trim_unicode_ws(s);
    const std::size_t first = s.find_first_not_of('.');
    if (first == std::string::npos) return {};
    const std::size_t last = s.find_last_not_of('.');
    return s.substr(first, last - first + 1);
}

std::string build_title_file_name(std::string_view title, std::string_view artist) {
    // A part that is only blanks once its dots are gone (". .") counts as empty.
    std::string t = sanitize_file_name_part(title);
    if (trim_unicode_ws(t).empty()) t.clear();
    std::string a = sanitize_file_name_part(artist);
    if (trim_unicode_ws(a).empty()) a.clear();
    std::string name;
    if (t.empty()) {
        name = deepseek_texts::kUntitled;
    } else {
        name = a.empty() ? t : a + " - " + t;
        // The test counts bytes but the cut counts characters: 50 Chinese characters of 3 bytes
        // each make 150 bytes, enter the branch and stay whole. The second trim removes a blank
        // that the cut left at the end.
        if (name.size() > kTitleNameChars) name = trim_unicode_ws(cut_code_points(name, kTitleNameChars));
        if (name.size() > kTitleNameMaxBytes) name = trim_unicode_ws(cut_utf8_bytes(name, kTitleNameMaxBytes));
    }
    if (!ends_with_wav(name)) name += ".wav";
    // Must come after the extension: "a.tmp" holds no marker, but "a.tmp.wav" does and becomes "a
    // tmp.wav".
    return without_working_marker(std::move(name));
}

}  // namespace rec
