/*
 * Checks the parsing and verifying of minisign keys and signatures, with key pairs and signatures
 * made by the fixture. The accept and tamper cases go through verdict, which parses the signature
 * text, verifies the file both from disk and from memory, and returns the error message or an
 * empty string. Comparing messages pins down which check refused the input: format, key id, file
 * signature or trusted comment.
 */
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "fakes/minisign_fixture.hpp"
#include "updater/texts.hpp"

namespace rec::updater {
namespace {

using rec::testing::MinisignKeys;
using rec::testing::read_text;
using rec::testing::TempFolder;
using rec::testing::write_text;

class MinisignTest : public ::testing::Test {
protected:
    void SetUp() override {
        keys = MinisignKeys::make(dir.path(), "publisher");
        other = MinisignKeys::make(dir.path(), "other");
        package = dir / "update.tar.gz";
        write_text(package, std::string(300000, 'x') + "payload");
    }

    MinisignPublicKey key(const MinisignKeys& k) {
        auto parsed = parse_public_key(k.pubkey_base64());
        EXPECT_TRUE(parsed.ok());
        // A parse failure has been recorded by now; the empty key lets the test run on without
        // reading a value that is not there.
        return parsed.ok() ? *parsed : MinisignPublicKey{};
    }

    // The message of verifying `file` against `sig_text` with `k`; empty when it verifies.
    std::string verdict(const MinisignPublicKey& k, const std::string& sig_text, const std::filesystem::path& file) {
        auto sig = parse_signature(sig_text);
        if (!sig) return sig.error().message();
        auto on_file = verify_file(k, *sig, file);
        auto on_bytes = verify_bytes(k, *sig, read_text(file));
        EXPECT_EQ(on_file.ok(), on_bytes.ok());
        return on_file ? std::string() : on_file.error().message();
    }

    TempFolder dir;
    MinisignKeys keys, other;
    std::filesystem::path package;
};

TEST_F(MinisignTest, PublicKeyIsTheBase64OfTheWholeKeyFile) {
    // The bare 42-byte key would take just 56 base64 characters; 152 hold up to 114 bytes, comment
    // line included.
    EXPECT_EQ(keys.pubkey_base64().size(), 152u);
    EXPECT_TRUE(parse_public_key(keys.pubkey_base64()).ok());
}

TEST_F(MinisignTest, AcceptsPrehashedAndLegacySignatures) {
    EXPECT_EQ(verdict(key(keys), keys.sign(package, "version:0.1.4"), package), "");
    auto legacy = keys.sign(package, "legacy form", true);
    ASSERT_TRUE(parse_signature(legacy).ok());
    // A legacy signature covers the file itself, a prehashed one its BLAKE2b hash, so both forms
    // need a case.
    EXPECT_FALSE(parse_signature(legacy)->prehashed);
    EXPECT_EQ(verdict(key(keys), legacy, package), "");
}

TEST_F(MinisignTest, RejectsTamperingAndForeignKeys) {
    const std::string sig = keys.sign(package, "version:0.1.4");
    const std::string legacy_sig = keys.sign(dir / "update.tar.gz", "legacy", true);

    auto flipped = dir / "flipped.tar.gz";
    std::string bytes = read_text(package);
    // Flips one bit, 'x' (0x78) to 'y' (0x79), and leaves the size alone.
    bytes[1234] ^= 0x01;
    write_text(flipped, bytes);
    EXPECT_EQ(verdict(key(keys), sig, flipped), texts::signature_mismatch);
    EXPECT_EQ(verdict(key(keys), legacy_sig, flipped), texts::signature_mismatch);

    // Signed by another key, or checked with another key.
    EXPECT_EQ(verdict(key(keys), other.sign(package, "version:0.1.4"), package), texts::key_id_mismatch);
    EXPECT_EQ(verdict(key(other), sig, package), texts::key_id_mismatch);

    // Another key posing under the right key id.
    auto impostor = key(other);
    // With the id matching, only the cryptographic check is left to tell the keys apart.
    impostor.key_id = key(keys).key_id;
    EXPECT_EQ(verdict(impostor, sig, package), texts::signature_mismatch);

    auto edited = sig;
    // The package and its own signature stay good; the edit breaks only the second signature,
    // which covers the trusted comment. Both texts are 13 characters long.
    edited.replace(edited.find("version:0.1.4"), 13, "version:9.9.9");
    EXPECT_EQ(verdict(key(keys), edited, package), texts::trusted_comment_mismatch);
}

TEST_F(MinisignTest, RejectsMalformedInput) {
    for (const char* bad : {"", "not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldR"})
        EXPECT_EQ(parse_public_key(bad).error().message(), texts::bad_public_key) << bad;
    // A signature file instead of a key file.
    EXPECT_FALSE(parse_public_key(base64_encode(keys.sign(package, "x"))).ok());

    const std::string sig = keys.sign(package, "x");
    EXPECT_EQ(parse_signature("garbage").error().message(), texts::bad_signature_text);
    EXPECT_EQ(parse_signature(sig.substr(0, sig.size() / 2)).error().message(), texts::bad_signature_text);

    // The algorithm bytes "Ex".
    auto lines_start = sig.find('\n') + 1;
    auto line_end = sig.find('\n', lines_start);
    // The second line is the base64 of the raw signature, whose first two bytes name the
    // algorithm. The other bytes and lines are put back unchanged, so just that pair is unknown.
    auto raw = *base64_decode(sig.substr(lines_start, line_end - lines_start));
    raw[1] = 'x';
    std::string unknown = sig.substr(0, lines_start) + base64_encode(std::string(raw.begin(), raw.end())) +
                          sig.substr(line_end);
    EXPECT_EQ(parse_signature(unknown).error().message(), texts::unknown_algorithm);
}

TEST(Base64, RoundTripsAndRefusesNonCanonicalText) {
    // Lengths 1 to 6 meet each padding form twice: f gives Zg==, fo gives Zm8=, foo gives Zm9v.
    for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        auto back = base64_decode(base64_encode(s));
        ASSERT_TRUE(back.has_value()) << s;
        EXPECT_EQ(std::string(back->begin(), back->end()), s);
    }
    for (const char* bad : {"Zm9", "Zm=v", "Z===", "Zm9v\nYmFy", "Zm9v!A=="}) EXPECT_FALSE(base64_decode(bad)) << bad;
    // Whitespace around the text is allowed, unlike the line break inside it above.
    EXPECT_TRUE(base64_decode(" Zm9v\n"));
}

}  // namespace
}  // namespace rec::updater
