#pragma once
// HTTP requests over libcurl: a GET, a JSON POST and a download into a file. The peer is
// verified against the system's trust store or the given CA file; with `https_only` (the
// default) no other scheme is followed, redirects included. A custom header (Authorization)
// never goes to another host on a redirect.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace rec {

struct HttpOptions {
    std::chrono::milliseconds timeout{15000};
    // post_json only: when set, `timeout` bounds the wait for the answer's head and this the
    // reading of its body, each on its own (else `timeout` bounds the whole exchange).
    std::optional<std::chrono::milliseconds> body_timeout;
    // post_json only: an answer whose body is (or is announced as) larger ends the transfer at
    // once, as HttpStage::too_large; nothing more of it is read or kept.
    std::optional<std::size_t> max_body_bytes;
    std::string ca_file;  // empty: the system's trust store
    bool https_only = true;
    // The outer text of a failed request; the transfer's own description follows after ": ".
    std::string failure_text = "the request failed";
    // Put before the status of an answer a download refuses (not 2xx).
    std::string status_text = "the server answered with HTTP status ";
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// The whole answer within `timeout`, whatever its status.
Result<HttpResponse> http_get(const std::string& url, const HttpOptions& options);

// Where a POST failed: the session could not be made, before the final answer's head had
// arrived (no connection, TLS, the time limit), while following a redirect, or while the
// answer's body was read, or because the body passed `max_body_bytes`.
enum class HttpStage { session, request, redirect, body, too_large };
struct HttpFailure {
    HttpStage stage = HttpStage::request;
    Error error;
    const std::string& message() const { return error.message(); }
};

// POSTs body with "Content-Type: application/json" and the extra header lines ("Name: value");
// libcurl adds only Host, Accept and Content-Length (no user agent, no "Expect"). The whole
// answer, whatever its status.
Result<HttpResponse, HttpFailure> post_json(const std::string& url, const std::string& body,
                                            const std::vector<std::string>& headers, const HttpOptions& options);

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

}  // namespace rec
