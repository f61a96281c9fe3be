/*
 * Checks the web assets built into the program: which paths exist, that their stored bytes unpack
 * to what is served, and which request paths find them. Each test takes the table afresh and goes
 * through lookup and decompression as a request would. The script's hash is computed again with
 * OpenSSL and compared with the one the table carries, so the two cannot drift apart unnoticed.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <regex>
#include <set>

using namespace rec::shell;

namespace {

std::string sha256_base64(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    // The 32-byte digest becomes 44 base64 characters, and EVP_EncodeBlock adds a terminating NUL,
    // so 45 of the 64 bytes are used. The return below relies on that NUL.
    unsigned char text[64];
    EVP_EncodeBlock(text, digest, SHA256_DIGEST_LENGTH);
    return reinterpret_cast<char*>(text);
}

// Finds the first asset of a type, or null. The pointer leads into the given table, so keep the
// table while using it.
const EmbeddedAsset* with_mime(const AssetTable& table, std::string_view mime) {
    for (const auto& a : table.assets)
        if (a.mime == mime) return &a;
    return nullptr;
}

TEST(EmbeddedAssets, HoldExactlyTheFourBuiltFiles) {
    const AssetTable table = embedded_asset_table();
    // A set counts a repeated path once, so the check is for four different paths.
    std::set<std::string> paths;
    for (const auto& a : table.assets) paths.insert(a.path);
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_TRUE(paths.count("/index.html"));
    EXPECT_TRUE(paths.count("/logo-shield.svg"));
    const EmbeddedAsset* script = with_mime(table, "text/javascript");
    const EmbeddedAsset* style = with_mime(table, "text/css");
    // Stops here if either is missing, since both pointers are dereferenced below.
    ASSERT_TRUE(script && style);
    // The middle part of the name may change with each build, so only its pattern is fixed.
    // regex_match has to cover the whole path.
    EXPECT_TRUE(std::regex_match(script->path, std::regex("/assets/index-[A-Za-z0-9_-]+\\.js")));
    EXPECT_TRUE(std::regex_match(style->path, std::regex("/assets/index-[A-Za-z0-9_-]+\\.css")));
    EXPECT_EQ(find_asset(table, "/index.html")->mime, std::string("text/html"));
    EXPECT_EQ(find_asset(table, "/logo-shield.svg")->mime, std::string("image/svg+xml"));

    // The host document refers to the one script and the one stylesheet by their built names.
    const auto page = decompress_asset(*find_asset(table, "/index.html"));
    ASSERT_TRUE(page);
    EXPECT_NE(page->find(script->path), std::string::npos);
    EXPECT_NE(page->find(style->path), std::string::npos);
}

TEST(EmbeddedAssets, AreStoredCompressedAndDecompressToTheirServedBytes) {
    const AssetTable table = embedded_asset_table();
    for (const auto& a : table.assets) {
        const auto served = decompress_asset(a);
        ASSERT_TRUE(served) << a.path;
        EXPECT_EQ(served->size(), a.served_size) << a.path;
        // Compression has a fixed overhead, so a small file may not shrink. Only those above 1000
        // bytes must.
        if (a.served_size > 1000) {
            EXPECT_LT(a.stored_size, a.served_size) << a.path;
        }
    }
    // Stored bytes that do not decompress are no asset.
    const unsigned char junk[] = {1, 2, 3, 4};
    EXPECT_FALSE(decompress_asset(EmbeddedAsset{"/x", "text/plain", junk, sizeof junk, 10}));
}

TEST(EmbeddedAssets, TheHashListNamesTheSha256OfTheServedScript) {
    const AssetTable table = embedded_asset_table();
    const auto script = decompress_asset(*with_mime(table, "text/javascript"));
    ASSERT_TRUE(script);
    // The hash is taken over the decompressed script, the bytes a browser would hash. The single
    // quotes belong to the value, as in a Content-Security-Policy source.
    EXPECT_EQ(table.script_hash, "'sha256-" + sha256_base64(*script) + "'");
}

TEST(EmbeddedAssets, OnlyTheBuiltPathsExist) {
    const AssetTable table = embedded_asset_table();
    struct Case {
        std::string request;
        bool found;
    };
    // "/" stands for the index page, and a query or fragment is cut off. Beyond that the match is
    // exact: letter case, doubled or trailing slashes, dot segments and percent escapes are not
    // normalised, so "/%69ndex.html" finds nothing.
    const std::vector<Case> cases = {
        {"/", true},
        {"/index.html", true},
        {"/index.html?v=1", true},
        {"/logo-shield.svg#x", true},
        {"/src/main.js", false},
        {"/src/shell/index.js", false},
        {"/favicon.ico", false},
        {"/assets/", false},
        {"/INDEX.HTML", false},
        {"/index.html/", false},
        {"//index.html", false},
        {"/assets/../index.html", false},
        {"/%69ndex.html", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_asset(table, asset_lookup_path(c.request)) != nullptr, c.found) << c.request;
    }
}

}  // namespace
