#include "ffmpeg/silence_report.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "common/text.hpp"
#include "ffmpeg/ffmpeg_ops.hpp"

namespace rec {

namespace {

// The text after the first key of the line, up to a second key or the line's end, trimmed;
// none when the line has no key.
std::optional<std::string> value_after(std::string_view line, std::string_view key) {
    const auto at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(at + key.size());
    return trim_unicode_ws(rest.substr(0, rest.find(key)));
}

// The text up to its first Unicode white space (the text is valid UTF-8: the report was decoded
// with replacement).
std::string_view first_word(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = len == 1 ? lead : lead & (0x3F >> (len - 1));
        for (std::size_t i = 1; i < len && at + i < text.size(); ++i)
            c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        if (is_unicode_space(c)) break;
        at += len;
    }
    return text.substr(0, std::min(at, text.size()));
}

}  // namespace

std::vector<Silence> parse_silences(std::string_view report, double total) {
    std::vector<Silence> silences;
    // The pending start (a plain pair: optional<double> trips a false warning of g++ 12).
    bool has_pending = false;
    double pending = 0;
    while (!report.empty()) {
        const auto nl = report.find('\n');
        std::string_view line = report.substr(0, nl);
        report = nl == std::string_view::npos ? std::string_view{} : report.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        if (auto value = value_after(line, "silence_start:")) {
            if (auto start = parse_report_number(first_word(*value))) {
                has_pending = true;
                pending = *start;
            }
            continue;
        }
        if (auto value = value_after(line, "silence_end:")) {
            const std::string before_bar = trim_unicode_ws(std::string_view(*value).substr(0, value->find('|')));
            const auto end = parse_report_number(before_bar);
            if (end && has_pending && *end > pending) silences.push_back({pending, *end});
            has_pending = false;
        }
    }
    if (has_pending && total > pending) silences.push_back({pending, total});
    std::stable_sort(silences.begin(), silences.end(),
                     [](const Silence& a, const Silence& b) { return a.start < b.start; });
    return silences;
}

}  // namespace rec
