#include "deepseek/chat_exchange.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace rec {

namespace {

using Clock = std::chrono::steady_clock;

struct Exchange {
    CURL* curl = nullptr;
    const ChatService* service = nullptr;
    Clock::time_point started;
    Clock::time_point head_at;
    bool head_done = false;  // the head of a final (non-1xx) reply has ended
    std::string body;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        x.head_done = false;
    } else if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(x.curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200) {
            x.head_done = true;
            x.head_at = Clock::now();
        }
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    static_cast<Exchange*>(user)->body.append(data, size * count);
    return size * count;
}

// Ends the transfer when the current stage is over its limit (libcurl calls this at least
// about once a second, also while nothing arrives).
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& x = *static_cast<Exchange*>(user);
    const auto now = Clock::now();
    if (!x.head_done) return now - x.started > x.service->head_limit ? 1 : 0;
    return now - x.head_at > x.service->body_limit ? 1 : 0;
}

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

Result<ChatReply, ExchangeStage> post_chat_request(const ChatService& service, const std::vector<std::string>& headers,
                                                   const std::string& body) {
    static std::once_flag global_init;
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return ExchangeStage::create;
    std::unique_ptr<curl_slist, ListFree> list;
    for (const auto& h : headers) list.reset(curl_slist_append(list.release(), h.c_str()));
    // libcurl would announce a larger body with "Expect: 100-continue" and wait for an answer.
    list.reset(curl_slist_append(list.release(), "Expect:"));

    Exchange x{curl.get(), &service, Clock::now()};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, service.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // A custom Authorization header never follows a redirect to another host or port
    // (libcurl's default, kept explicit).
    curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!service.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, service.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(service.head_limit.count()));
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);

    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_TOO_MANY_REDIRECTS) return ExchangeStage::redirect;
    // An https address that meets an unsupported protocol was sent elsewhere by a redirect.
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && service.url.rfind("https://", 0) == 0) return ExchangeStage::redirect;
    if (rc != CURLE_OK) return x.head_done ? ExchangeStage::body : ExchangeStage::send;
    ChatReply reply;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = std::move(x.body);
    return reply;
}

}  // namespace rec
