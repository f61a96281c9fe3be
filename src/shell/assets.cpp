/*
 * Takes a request path to page bytes in three steps: reduce it to a table key, find the exact
 * match, decompress that entry.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

namespace rec::shell {

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view path) {
    for (const auto& asset : table.assets) {
        if (path == asset.path) return &asset;
    }
    return nullptr;
}

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
    std::string out(asset.served_size, '\0');
    std::size_t size = out.size();
    // size enters as the capacity and returns as the bytes produced, which exposes output shorter
    // than served_size.
    auto result = BrotliDecoderDecompress(asset.stored_size, asset.stored, &size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.served_size) return std::nullopt;
    return out;
}

std::string asset_lookup_path(std::string_view request_path) {
    // Without a query or fragment, end is npos and the whole path stays; "/?v=1" ends as
    // "/index.html".
    auto end = request_path.find_first_of("?#");
    std::string path(request_path.substr(0, end));
    if (path.empty() || path == "/") path = "/index.html";
    return path;
}

}  // namespace rec::shell
