/*
 * Turns subtitle text into a few plain lyric lines. Line ends are unified first, since blocks are
 * found by blank lines; each block is then cut into trimmed lines and must have its cue line
 * first, or second after a number. The lines below it lose markup and extra white space and join
 * the result until the limit is reached. The timestamp check that accepts cue lines can also be
 * called alone.
 */
#include "deepseek/lyrics.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "common/text.hpp"

namespace rec {

namespace {

// Cuts text at every occurrence of sep; empty pieces are kept.
std::vector<std::string_view> split(std::string_view text, std::string_view sep) {
    // The pieces are views into text, which must outlive them. sep must not be empty, or start
    // would never advance. Text without sep gives one piece.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(sep, start);
        if (at == std::string_view::npos) break;
        pieces.push_back(text.substr(start, at - start));
        start = at + sep.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

bool all_ascii_digits(std::string_view s) {
    // An empty part is no number, so "00::05,0" and a fraction without digits are refused.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// An unsigned decimal of at most 32 bits with an optional leading "+".
std::optional<std::uint64_t> parse_u32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (!all_ascii_digits(s)) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so value stays far below the 64-bit limit however long the
        // input is: 4294967295 passes, 4294967296 is refused.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return value;
}

// The block's lines, trimmed, without empty ones.
std::vector<std::string> block_lines(std::string_view block) {
    if (!block.empty() && block.back() == '\n') block.remove_suffix(1);
    std::vector<std::string> lines;
    for (auto piece : split(block, "\n")) {
        std::string line = trim_unicode_ws(piece);
        if (!line.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

bool is_cue_line(std::string_view line) {
    const std::size_t arrow = line.find("-->");
    return arrow != std::string_view::npos && is_srt_timestamp(line.substr(0, arrow)) &&
           is_srt_timestamp(line.substr(arrow + 3));
}

// Drops markup ("<" opens a tag that ">" closes; an unclosed tag drops the rest), then
// collapses runs of white space to one blank and trims the ends.
std::string plain_lyric(std::string_view line) {
    std::u32string kept;
    bool in_tag = false;
    for (char32_t c : utf8_code_points(line)) {
        if (in_tag) {
            if (c == U'>') in_tag = false;
        } else if (c == U'<') {
            in_tag = true;
        } else {
            kept += c;
        }
    }
    std::u32string out;
    bool gap = false;
    for (char32_t c : kept) {
        if (is_unicode_space(c)) {
            gap = true;
            continue;
        }
        // A blank is written only before a further character, so none ends up at either end: "  a
        // <i> b</i> " gives "a b".
        if (gap && !out.empty()) out += U' ';
        gap = false;
        out += c;
    }
    return utf8_encode(out);
}

}  // namespace

bool is_srt_timestamp(std::string_view text) {
    const std::string t = trim_unicode_ws(text);
    // The last separator starts the fraction, so "00:01:02,500" splits into "00:01:02" and "500";
    // without one the text is refused.
    const std::size_t sep = t.find_last_of(",.");
    if (sep == std::string::npos) return false;
    if (!all_ascii_digits(std::string_view(t).substr(sep + 1))) return false;
    const auto parts = split(std::string_view(t).substr(0, sep), ":");
    if (parts.size() != 3) return false;
    const auto hours = parse_u32(parts[0]);
    const auto minutes = parse_u32(parts[1]);
    const auto seconds = parse_u32(parts[2]);
    return hours && minutes && seconds && *minutes < 60 && *seconds < 60;
}

std::string extract_lyric_lines(std::string_view subtitle) {
    std::string text;
    text.reserve(subtitle.size());
    for (std::size_t i = 0; i < subtitle.size(); ++i) {
        // Without this, "\r\n\r\n" would hold no "\n\n" and the blocks would not separate; a lone
        // "\r" is kept.
        if (subtitle[i] == '\r' && i + 1 < subtitle.size() && subtitle[i + 1] == '\n') continue;
        text += subtitle[i];
    }

    std::vector<std::string> collected;
    std::string last;
    for (auto block : split(text, "\n\n")) {
        if (collected.size() >= kMaxLyricLines) break;
        const auto lines = block_lines(block);
        if (lines.size() < 2) continue;
        const std::size_t cue = all_ascii_digits(lines[0]) ? 1 : 0;
        if (cue >= lines.size() || !is_cue_line(lines[cue])) continue;
        for (std::size_t i = cue + 1; i < lines.size() && collected.size() < kMaxLyricLines; ++i) {
            std::string lyric = plain_lyric(lines[i]);
            // last outlives the block, so a line repeated by the next cue is dropped too; the
            // lines a, b, a are all kept.
            if (lyric.empty() || lyric == last) continue;
            last = lyric;
            collected.push_back(std::move(lyric));
        }
    }

    std::string joined;
    for (const auto& line : collected) {
        if (!joined.empty()) joined += '\n';
        joined += line;
    }
    return joined;
}

}  // namespace rec
