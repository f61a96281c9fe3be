#pragma once
// Semantic versions (major.minor.patch, optional pre-release and build) and their precedence.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rec::updater {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // dot-separated pre-release identifiers; build metadata is dropped

    // Precedence order: build metadata never counts, a pre-release is lower than its release.
    std::strong_ordering operator<=>(const SemVer& other) const;
    bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace rec::updater
