#pragma once
// File tests and clean-ups whose failures mean "no" or are ignored.
#include <filesystem>
#include <system_error>

namespace rec {

// True when p (links followed) is a regular file; false when it is not or cannot be read.
inline bool is_regular(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

// True when p's metadata (links followed) can be read: the path exists.
inline bool metadata_readable(const std::filesystem::path& p) {
    std::error_code ec;
    const auto st = std::filesystem::status(p, ec);
    return !ec && std::filesystem::exists(st);
}

// Removes p if it exists; a failure is ignored.
inline void remove_quietly(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
}

}  // namespace rec
