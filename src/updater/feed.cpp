/*
 * Turns the feed's JSON text into a FeedRelease or stops at the first problem with an error. The
 * checks run in a fixed order: document shape, version, the two optional texts, then the entry of
 * the asked platform. The signature is only decoded here, giving text in the form parse_signature
 * takes; checking it is a separate step.
 */
#include "updater/feed.hpp"

#include "common/base64.hpp"
#include "common/json.hpp"
#include "updater/texts.hpp"

namespace rec::updater {
namespace {

Error fail(std::string_view text, std::string_view detail = {}) { return Error(std::string(text) + std::string(detail)); }

// The pointer leads into `object`, so it is valid only while the parsed document lives. Null
// covers both an absent field and one of another type.
const nlohmann::json* text_field(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &*it : nullptr;
}

// An optional text: absent or null gives none, any other non-text is an error.
Result<std::optional<std::string>> optional_text(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return fail(texts::feed_bad_field, key);
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

Result<FeedRelease> parse_feed(std::string_view document, std::string_view platform) {
    // With exceptions turned off, malformed JSON comes back as a discarded value, tested next.
    auto root = nlohmann::json::parse(document, nullptr, false);
    if (root.is_discarded()) return fail(texts::feed_not_json);
    if (!root.is_object()) return fail(texts::feed_bad_field, "version");

    FeedRelease release;
    auto version = text_field(root, "version");
    if (!version) return fail(texts::feed_bad_field, "version");
    release.version = version->get<std::string>();
    auto semver = parse_semver(release.version);
    if (!semver) return fail(texts::feed_bad_version, release.version);
    release.semver = *semver;

    auto notes = optional_text(root, "notes");
    if (!notes) return std::move(notes).error();
    release.notes = *notes;
    auto date = optional_text(root, "pub_date");
    if (!date) return std::move(date).error();
    release.pub_date = *date;

    auto platforms = root.find("platforms");
    if (platforms == root.end() || !platforms->is_object()) return fail(texts::feed_bad_field, "platforms");
    auto entry = platforms->find(std::string(platform));
    // Only the asked platform's entry is looked at, so a malformed entry for another platform does
    // not fail the parse.
    if (entry == platforms->end() || !entry->is_object()) return fail(texts::feed_no_platform, platform);
    auto url = text_field(*entry, "url");
    if (!url) return fail(texts::feed_bad_field, "url");
    release.url = url->get<std::string>();
    auto signature = text_field(*entry, "signature");
    if (!signature) return fail(texts::feed_bad_field, "signature");
    // Two layers of base64: this one wraps the whole signature file, whose own lines hold base64
    // again.
    auto sig_text = base64_decode(signature->get<std::string>());
    if (!sig_text) return fail(texts::feed_bad_signature);
    release.signature.assign(sig_text->begin(), sig_text->end());
    return release;
}

}  // namespace rec::updater
