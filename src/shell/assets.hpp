#pragma once
// The page's built files, packed into the program at build time: each stored Brotli-compressed
// under its path from the root of the built page, and decompressed when the page asks for it.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rec::shell {

struct EmbeddedAsset {
    const char* path;        // "/index.html", "/assets/index-….js", …
    const char* mime;        // the Content-Type it is served with
    const unsigned char* stored;
    std::size_t stored_size;  // Brotli bytes
    std::size_t served_size;  // bytes after decompression
};

// The table the build generated, plus the content-security hash of the served script.
struct AssetTable {
    std::span<const EmbeddedAsset> assets;
    std::string_view script_hash;  // "'sha256-<base64>'"
};

// Filled by the generated source of the build.
AssetTable embedded_asset_table();

// The asset stored under exactly this path (no query, no fragment), if any.
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view path);

// The served bytes of an asset; none when the stored bytes do not decompress to served_size.
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

// Strips the query and the fragment of a request path and maps "/" to "/index.html".
std::string asset_lookup_path(std::string_view request_path);

}  // namespace rec::shell
