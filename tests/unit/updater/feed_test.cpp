/*
 * Gives parse_feed JSON documents put together from fragments and checks both outcomes: the fields
 * it returns, and the exact message for each malformed document. Two helpers build a valid
 * document, so a test can swap in a single bad piece and expect the message that belongs to it.
 */
#include "updater/feed.hpp"

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "updater/texts.hpp"

namespace rec::updater {
namespace {

const std::string sig_text = "untrusted comment: x\nRUQ=\ntrusted comment: y\nAA==\n";

// The arguments are raw JSON, so a caller supplies its own quotes, which lets it pass 4 for a
// number; extra has to begin with a comma.
std::string feed(const std::string& version_json, const std::string& platforms_json, const std::string& extra = "") {
    return R"({"version":)" + version_json + extra + R"(,"platforms":)" + platforms_json + "}";
}

std::string platform_entry(const std::string& url = "https://h/p.tar.gz") {
    // The feed carries the whole signature text as base64, and parsing is expected to give it back
    // decoded.
    return R"({"linux-x86_64":{"url":")" + url + R"(","signature":")" + base64_encode(sig_text) + R"("}})";
}

TEST(Feed, ReadsAllFields) {
    // In the raw string \n is two characters, a JSON escape; the parsed notes hold a real newline.
    auto r = parse_feed(feed(R"("0.1.4")", platform_entry(), R"(,"notes":"修复\n问题","pub_date":"2026-01-02T03:04:05Z")"));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->version, "0.1.4");
    EXPECT_EQ(r->semver, *parse_semver("0.1.4"));
    EXPECT_EQ(r->notes, "修复\n问题");
    EXPECT_EQ(r->pub_date, "2026-01-02T03:04:05Z");
    EXPECT_EQ(r->url, "https://h/p.tar.gz");
    EXPECT_EQ(r->signature, sig_text);

    auto bare = parse_feed(feed(R"("0.2.0")", platform_entry(), R"(,"notes":null)"));
    ASSERT_TRUE(bare.ok());
    EXPECT_FALSE(bare->notes);
    EXPECT_FALSE(bare->pub_date);
}

TEST(Feed, MalformedDocumentsAreErrors) {
    struct Case {
        std::string document, message;
    };
    // [] is valid JSON, so it gets the message for the version field and not the one for bad JSON.
    const Case cases[] = {
        {"{", std::string(texts::feed_not_json)},
        {"[]", std::string(texts::feed_bad_field) + "version"},
        {feed("4", platform_entry()), std::string(texts::feed_bad_field) + "version"},
        {feed(R"("0.1")", platform_entry()), std::string(texts::feed_bad_version) + "0.1"},
        {feed(R"("0.1.4")", platform_entry(), R"(,"notes":5)"), std::string(texts::feed_bad_field) + "notes"},
        {feed(R"("0.1.4")", "[]"), std::string(texts::feed_bad_field) + "platforms"},
        {feed(R"("0.1.4")", R"({"windows-x86_64":{"url":"u","signature":"AA=="}})"),
         std::string(texts::feed_no_platform) + "linux-x86_64"},
        {feed(R"("0.1.4")", R"({"linux-x86_64":{"signature":"AA=="}})"), std::string(texts::feed_bad_field) + "url"},
        {feed(R"("0.1.4")", R"({"linux-x86_64":{"url":"u"}})"), std::string(texts::feed_bad_field) + "signature"},
        {feed(R"("0.1.4")", R"({"linux-x86_64":{"url":"u","signature":"@@@"}})"), std::string(texts::feed_bad_signature)},
    };
    for (const auto& c : cases) {
        auto r = parse_feed(c.document);
        ASSERT_FALSE(r.ok()) << c.document;
        EXPECT_EQ(r.error().message(), c.message) << c.document;
    }
}

}  // namespace
}  // namespace rec::updater
