#pragma once
// HTTPS requests of the updater over libcurl. Only https addresses are followed, redirects
// included; the peer is verified against the system's trust store or the given CA file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace rec::updater {

struct HttpOptions {
    std::chrono::milliseconds timeout{15000};
    std::string ca_file;  // empty: the system's trust store
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// The whole answer within `timeout`, whatever its status.
Result<HttpResponse> http_get(const std::string& url, const HttpOptions& options);

struct DownloadListener {
    // Once the answer's headers are in: its length, or none when the server gives none.
    std::function<void(std::optional<std::uint64_t>)> started;
    // Once per received chunk of the body.
    std::function<void(std::size_t)> chunk;
};

// Writes the body of a 2xx answer into `file`. `options.timeout` bounds the connection and
// any stall of the transfer, not its whole length.
Result<void> http_download(const std::string& url, const HttpOptions& options, const std::filesystem::path& file,
                           const DownloadListener& listener);

}  // namespace rec::updater
