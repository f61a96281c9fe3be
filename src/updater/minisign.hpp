#pragma once
// Verification of minisign signatures with OpenSSL: Ed25519 over the BLAKE2b-512 digest of
// the file ("ED", minisign's default) or over the file itself ("Ed", the legacy form), the
// key id, and the global signature over the trusted comment.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace rec::updater {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = true;  // "ED"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// `encoded` is the base64 text of a whole minisign public-key file (comment line and key line).
Result<MinisignPublicKey> parse_public_key(std::string_view encoded);

// `text` is the content of a .minisig file.
Result<MinisignSignature> parse_signature(std::string_view text);

Result<void> verify_bytes(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data);
Result<void> verify_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                         const std::filesystem::path& file);

}  // namespace rec::updater
