/*
 * Performs blocking HTTP transfers with libcurl: a GET and a JSON POST that collect the answer in
 * memory, and a download that streams to a file. Each starts from open_session, which sets the
 * common rules on schemes, redirects, certificates and connecting, then adds its own time limits
 * and callbacks. The callbacks share a state struct on the caller's stack, which must outlive
 * curl_easy_perform. GET and POST hand back any HTTP status as a response, while the download
 * treats a status outside 2xx as an error.
 */
#include "common/http_client.hpp"

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

namespace rec {
namespace {

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Curl = std::unique_ptr<CURL, CurlFree>;

Curl open_session(const std::string& url, const HttpOptions& options) {
    // libcurl's global set-up must run once before sessions are used, and the first callers may be
    // on different threads.
    static std::once_flag global_init;
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Curl curl(curl_easy_init());
    if (!curl) return curl;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    const char* schemes = options.https_only ? "https" : "http,https";
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, schemes);
    // Redirects get the same restriction as the first address, so with https_only a redirect to
    // plain http fails instead of being followed.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // Keeps libcurl from using signals for its timeouts, which is unsuitable in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
    // Limits connecting alone; how long the rest may take is set by each kind of transfer.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.timeout.count()));
    return curl;
}

Error transfer_error(std::string_view what, CURLcode code) {
    return Error(std::string(what) + ": " + curl_easy_strerror(code));
}

long status_of(CURL* c) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

bool success(long status) { return status >= 200 && status < 300; }

size_t append_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    // libcurl takes a returned count other than the one it delivered as a failure and ends the
    // transfer.
    return size * count;
}

struct DownloadState {
    CURL* curl = nullptr;
    std::FILE* out = nullptr;
    const DownloadListener* listener = nullptr;
    bool started = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& st = *static_cast<DownloadState*>(user);
    std::string_view line(data, size * count);
    // The blank line ends an answer's head. With redirects this runs once per answer, and the 2xx
    // test passes over the heads of the redirects, so the listener hears of the final file alone.
    if ((line == "\r\n" || line == "\n") && success(status_of(st.curl)) && !st.started) {
        st.started = true;
        // Stays negative when the server announces no length; the listener then gets no size.
        curl_off_t length = -1;
        curl_easy_getinfo(st.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (st.listener->started)
            st.listener->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                             : std::nullopt);
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& st = *static_cast<DownloadState*>(user);
    size_t n = size * count;
    // Claims the bytes without storing them, so the transfer ends normally and http_download can
    // report the status.
    if (!st.started) return n;  // the body of an error answer
    if (std::fwrite(data, 1, n, st.out) != n) return 0;
    if (st.listener->chunk) st.listener->chunk(n);
    return n;
}

// Runs a prepared session and collects the whole answer within the timeout.
Result<HttpResponse> whole_answer(CURL* c, const HttpOptions& options) {
    HttpResponse response;
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
    if (CURLcode rc = curl_easy_perform(c); rc != CURLE_OK) return transfer_error(options.failure_text, rc);
    response.status = status_of(c);
    return response;
}

struct HeaderListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using Clock = std::chrono::steady_clock;

// A POST in progress: which answer's head has ended, and when.
struct PostState {
    CURL* curl = nullptr;
    std::chrono::milliseconds head_limit;
    std::optional<std::chrono::milliseconds> body_limit;
    std::optional<std::size_t> max_body;
    Clock::time_point started;
    Clock::time_point head_at{};
    bool head_done = false;    // the head of the final answer has ended
    bool location = false;     // the current head names a redirect target
    bool redirected = false;   // a redirect was to be followed
    bool too_large = false;    // the body passed max_body
    HttpResponse response;
};

bool over_limit(PostState& st, std::uint64_t size) {
    // A body of exactly max_body is allowed. Once set, the flag stays set.
    if (st.max_body && size > *st.max_body) st.too_large = true;
    return st.too_large;
}

// The prefix must be given in lower case, as only the line's characters are converted.
bool starts_with_nocase(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != prefix[i]) return false;
    return true;
}

size_t on_post_header(char* data, size_t size, size_t count, void* user) {
    auto& st = *static_cast<PostState*>(user);
    const std::string_view line(data, size * count);
    // A status line opens a new head, after an interim answer or a redirect, so what was noted
    // about the previous head is dropped.
    if (line.rfind("HTTP/", 0) == 0) {
        st.head_done = false;
        st.location = false;
    } else if (starts_with_nocase(line, "location:")) {
        st.location = true;
    } else if (line == "\r\n" || line == "\n") {
        const long status = status_of(st.curl);
        if (status >= 300 && status < 400 && st.location) {
            st.redirected = true;  // libcurl goes on to the next answer
        } else if (status >= 200) {
            // Interim 1xx answers do not reach this, so the limit for the head keeps running until
            // the final answer. A 3xx without a location is final too.
            st.head_done = true;
            st.head_at = Clock::now();
            curl_off_t announced = -1;
            curl_easy_getinfo(st.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            // An announced size over the limit ends the transfer before any of the body is read; a
            // body without a length is caught in append_post_body.
            if (announced > 0 && over_limit(st, static_cast<std::uint64_t>(announced))) return 0;
        }
    }
    return size * count;
}

// Keeps the answer's body; returning short of the chunk ends the transfer.
size_t append_post_body(char* data, size_t size, size_t count, void* user) {
    auto& st = *static_cast<PostState*>(user);
    const size_t n = size * count;
    // Checked before appending, so the stored body stays within the limit: with 8 bytes kept and a
    // limit of 10, a chunk of 3 is refused. The return value must differ from n to stop libcurl,
    // hence 1 for an empty chunk.
    if (over_limit(st, st.response.body.size() + static_cast<std::uint64_t>(n))) return n == 0 ? 1 : 0;
    st.response.body.append(data, n);
    return n;
}

// Ends the transfer once its stage is over its limit; libcurl calls this about once a second
// also while nothing arrives.
int on_post_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& st = *static_cast<PostState*>(user);
    const auto now = Clock::now();
    // The head's clock starts once, before the request, so connecting, sending and any redirects
    // share one limit. The body's clock starts when the final head ends.
    if (!st.head_done) return now - st.started > st.head_limit ? 1 : 0;
    // body_limit has a value here because post_json installs this callback only when body_timeout
    // is set.
    return now - st.head_at > *st.body_limit ? 1 : 0;
}

}  // namespace

Result<HttpResponse> http_get(const std::string& url, const HttpOptions& options) {
    Curl curl = open_session(url, options);
    if (!curl) return Error(options.failure_text);
    return whole_answer(curl.get(), options);
}

Result<HttpResponse, HttpFailure> post_json(const std::string& url, const std::string& body,
                                            const std::vector<std::string>& headers, const HttpOptions& options) {
    Curl curl = open_session(url, options);
    if (!curl) return HttpFailure{HttpStage::session, Error(options.failure_text)};
    std::vector<std::string> lines{"Content-Type: application/json"};
    lines.insert(lines.end(), headers.begin(), headers.end());
    // libcurl would announce a larger body with "Expect: 100-continue" and wait for an answer.
    lines.push_back("Expect:");
    curl_slist* head = nullptr;
    for (const auto& line : lines) {
        // On failure curl_slist_append returns null and leaves the old list alone, so the result
        // is held separately and the old list can still be freed.
        curl_slist* grown = curl_slist_append(head, line.c_str());
        if (!grown) {
            curl_slist_free_all(head);
            return HttpFailure{HttpStage::session, Error(options.failure_text)};
        }
        head = grown;
    }
    std::unique_ptr<curl_slist, HeaderListFree> list(head);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    // libcurl does not copy the body or the header list; both must live until the transfer is
    // over. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));

    PostState st{c, options.timeout, options.body_timeout, options.max_body_bytes, Clock::now()};
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_post_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &st);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_post_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &st);
    // With a body timeout, head and body have separate limits, checked by the progress callback;
    // without one, a single limit covers the whole transfer.
    if (options.body_timeout) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_post_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &st);
    } else {
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    }
    if (CURLcode rc = curl_easy_perform(c); rc != CURLE_OK) {
        HttpStage stage = st.head_done ? HttpStage::body : HttpStage::request;
        // An unsupported protocol counts as a redirect failure only after a redirect was seen;
        // otherwise the caller's own URL has the wrong scheme.
        if (rc == CURLE_TOO_MANY_REDIRECTS || (rc == CURLE_UNSUPPORTED_PROTOCOL && st.redirected))
            stage = HttpStage::redirect;
        // Comes last because stopping an oversized body makes libcurl report a general error,
        // which the lines above would file under another stage.
        if (st.too_large) stage = HttpStage::too_large;
        return HttpFailure{stage, transfer_error(options.failure_text, rc)};
    }
    st.response.status = status_of(c);
    return std::move(st.response);
}

Result<void> http_download(const std::string& url, const HttpOptions& options, const std::filesystem::path& file,
                           const DownloadListener& listener) {
    Curl curl = open_session(url, options);
    if (!curl) return Error(options.failure_text);
    // Opening creates or empties the file before the request is sent, and a failed download leaves
    // there what was written so far.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file.c_str(), "wb"), std::fclose);
    if (!out) return Error(options.failure_text);
    DownloadState st{curl.get(), out.get(), &listener};
    // The timeout limits silence, not the whole download: the transfer ends after this many
    // seconds below one byte per second. 2500 ms becomes 2 s; 500 ms would round to 0, which turns
    // the check off, so 1 is the least.
    long stall_secs = std::max<long>(1, static_cast<long>(options.timeout.count() / 1000));
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, stall_secs);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &st);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &st);
    CURLcode rc = curl_easy_perform(curl.get());
    if (rc != CURLE_OK) return transfer_error(options.failure_text, rc);
    // libcurl counts an answer such as 404 as a completed transfer, so the status needs its own
    // test.
    if (long status = status_of(curl.get()); !success(status))
        return Error(options.failure_text + ": " + options.status_text + std::to_string(status));
    // The last bytes may still be in the stream's buffer. Flushing here brings out a write error
    // that the automatic fclose would drop.
    if (std::fflush(out.get()) != 0) return Error(options.failure_text);
    return {};
}

}  // namespace rec
