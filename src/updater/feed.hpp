#pragma once
// The update feed, a JSON document of this form:
//   {"version":"0.1.4","notes":"…","pub_date":"2026-01-02T03:04:05Z",
//    "platforms":{"linux-x86_64":{"url":"https://…/package.tar.gz","signature":"<base64 of the .minisig file>"}}}
// "notes" and "pub_date" may be absent.
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "updater/semver.hpp"

namespace rec::updater {

inline constexpr std::string_view current_platform = "linux-x86_64";

struct FeedRelease {
    std::string version;
    SemVer semver;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;  // the text of the .minisig file
};

Result<FeedRelease> parse_feed(std::string_view document, std::string_view platform = current_platform);

}  // namespace rec::updater
