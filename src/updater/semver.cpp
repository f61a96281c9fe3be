/*
 * Turns version text into a SemVer and orders two of them. parse_semver cuts the text from the
 * back, build metadata first, then the pre-release, and wants exactly three numbers in the rest; a
 * broken rule yields nullopt. The comparison relies on what parsing ensures, above all that
 * numeric identifiers have no leading zeros.
 */
#include "updater/semver.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace rec::updater {
namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Accepts "0" but not "01"; a value beyond 64 bits makes from_chars report an error and also gives
// nullopt.
std::optional<std::uint64_t> numeric(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Empty parts are kept: "a..b" gives three parts and an empty text gives one empty part, so the
// callers' checks can reject stray dots.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    while (true) {
        auto dot = s.find('.');
        parts.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        s.remove_prefix(dot + 1);
    }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
        return a.compare(b) <=> 0;
    }
    // A numeric identifier ranks below one with letters or hyphens: 1.0.0-1 comes before
    // 1.0.0-alpha.
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
    if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch); c != 0) return c;
    if (pre.empty() != other.pre.empty())
        return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    for (std::size_t i = 0; i < std::min(pre.size(), other.pre.size()); ++i)
        if (auto c = compare_identifier(pre[i], other.pre[i]); c != 0) return c;
    // The shared identifiers are equal here, so the longer list is higher: 1.0.0-rc is below
    // 1.0.0-rc.1.
    return pre.size() <=> other.pre.size();
}

std::optional<SemVer> parse_semver(std::string_view text) {
    // Build metadata goes first because it may hold hyphens: in 1.0.0+a-b the hyphen must not
    // start a pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = text.substr(plus + 1);
        for (auto part : split_dots(build))
            if (!identifier_chars(part)) return std::nullopt;
        text = text.substr(0, plus);
    }
    std::string_view pre;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        if (pre.empty()) return std::nullopt;
        text = text.substr(0, dash);
    }
    auto core = split_dots(text);
    if (core.size() != 3) return std::nullopt;
    auto major = numeric(core[0]), minor = numeric(core[1]), patch = numeric(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    SemVer v{*major, *minor, *patch, {}};
    if (!pre.empty()) {
        for (auto part : split_dots(pre)) {
            if (!identifier_chars(part) || (all_digits(part) && !numeric(part))) return std::nullopt;
            v.pre.emplace_back(part);
        }
    }
    return v;
}

}  // namespace rec::updater
