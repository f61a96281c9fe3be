/*
 * Holds the fixed English wording of the updater's failures as compile-time constants, grouped by
 * signature, feed, transfer and held update. A text that ends in a space is an opening to which
 * the caller appends a detail; the others can stand alone. Keep that trailing space when
 * rewording, since the joining code adds none.
 */
#pragma once
// Messages of the updater service. The page shows them after its own "更新失败：" or
// "检查更新失败：" prefix.
#include <string_view>

namespace rec::updater::texts {

inline constexpr std::string_view bad_public_key = "the updater's public key is not a minisign public key";
inline constexpr std::string_view bad_signature_text = "the update signature is not a minisign signature";
inline constexpr std::string_view unknown_algorithm = "the update signature uses an unknown algorithm";
inline constexpr std::string_view key_id_mismatch = "the update was signed with another key";
inline constexpr std::string_view signature_mismatch = "the update package does not match its signature";
inline constexpr std::string_view trusted_comment_mismatch = "the trusted comment of the update signature was altered";

inline constexpr std::string_view feed_not_json = "the update feed is not valid JSON";
inline constexpr std::string_view feed_bad_field = "the update feed has no valid field ";
inline constexpr std::string_view feed_no_platform = "the update feed offers nothing for platform ";
inline constexpr std::string_view feed_bad_version = "the update feed's version is not a semantic version: ";
inline constexpr std::string_view feed_bad_signature = "the update feed's signature is not base64";
// Completed with the configured version, so a running version of "dev" gives "the running version
// is not a semantic version: dev".
inline constexpr std::string_view running_version_invalid = "the running version is not a semantic version: ";
inline constexpr std::string_view no_endpoint = "no update endpoint is configured";

// Used alone as the HTTP options' status text, and after check_failed and a colon when the feed
// answers outside 200 to 299, followed by the number, such as 404.
inline constexpr std::string_view http_status = "the server answered with HTTP status ";
// Also reported when the temporary folder for the package cannot be created.
inline constexpr std::string_view download_failed = "the update could not be downloaded";
inline constexpr std::string_view check_failed = "the update feed could not be fetched";

inline constexpr std::string_view invalid_rid = "resource id is invalid: ";
inline constexpr std::string_view update_busy = "the update is busy with another operation";
inline constexpr std::string_view not_downloaded = "the update has not been downloaded";
inline constexpr std::string_view unpack_failed = "the update package could not be unpacked";
inline constexpr std::string_view package_lacks_program = "the update package does not contain the program ";
inline constexpr std::string_view install_failed = "the update could not be installed";

}  // namespace rec::updater::texts
