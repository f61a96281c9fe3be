#pragma once
// The API key at rest: AES-256-GCM under a random per-user key kept in a 0600 file in a folder
// the caller names (the per-user data folder, or a test's temporary folder).
#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace rec {

// The stored form starts with this prefix; any other stored text is a plain key.
inline constexpr const char* protected_key_prefix = "enc1:";

bool is_protected_key(const std::string& stored);
// The protected form of a non-empty key; creates the key file when it is missing.
Result<std::string, std::string> protect_key(const std::string& plain, const std::filesystem::path& key_dir);
// The plain key, or none when this user's key file cannot open it (lost, replaced, damaged).
std::optional<std::string> unprotect_key(const std::string& stored, const std::filesystem::path& key_dir);

}  // namespace rec
