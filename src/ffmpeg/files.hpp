#pragma once
// File operations of the media side: renames that never replace, and operations tests can fail.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/files.hpp"

namespace rec {

// Renames from to to unless to exists (atomically: a file that appears meanwhile is never
// replaced; the answer is then file_exists).
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// File operations whose failures a test must be able to force (the tests run as root, so
// permissions cannot). The base class does the real thing.
class FileOps {
public:
    virtual ~FileOps() = default;
    virtual std::optional<std::uintmax_t> size_of(const std::filesystem::path& p);  // none: unreadable
    virtual bool exists(const std::filesystem::path& p);                           // metadata readable
    virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to);
    virtual std::error_code copy(const std::filesystem::path& from, const std::filesystem::path& to);
    virtual std::error_code remove(const std::filesystem::path& p);
};
FileOps& real_file_ops();

}  // namespace rec
