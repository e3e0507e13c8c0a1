/*
 * Performs one libcurl GET per call under the caller's HttpPolicy, and splits an address into
 * scheme, host and port. http_fetch initialises the library once per process and builds the
 * request's header list. It then configures an easy handle whose body and header callbacks fill a
 * Transfer on its stack, runs the transfer, and reads the status and any unfollowed redirect
 * target. on_body enforces max_body by refusing bytes, which turns an oversized body into a curl
 * failure that http_fetch reports as too_large. url_parts uses curl's own URL parser, so it reads
 * an address the way the client does.
 */
#include "platform/http_client.hpp"

#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace tesmir::platform {
namespace {

// State for one transfer, reached by both callbacks through their user pointer; too_large records
// that on_body refused a chunk.
struct Transfer {
    HttpResult result;
    std::size_t max_body = 0;
    bool too_large = false;
};

// Accepts a chunk only while the whole body stays within max_body: with max_body 100 and 90 bytes
// held, a 20-byte chunk is refused. With the default max_body of 0, any non-empty body is refused.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    if (transfer->result.body.size() + bytes > transfer->max_body) {
        transfer->too_large = true;
        return 0;  // the client aborts the transfer
    }
    transfer->result.body.append(data, bytes);
    return bytes;
}

// Strips spaces and tabs from both ends, and also CR and LF from the end, because curl hands over
// header lines with their line ending.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// Called once per header line; every path returns the full length, since curl aborts the transfer
// when a header callback returns anything else.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // A status line starts every response of a redirect chain: only the last
    // response's headers are kept.
    if (line.starts_with("HTTP/")) {
        transfer->result.headers.clear();
        return line.size();
    }
    auto colon = line.find(':');
    // The blank line ending each header block has no colon, and a line starting with ':' has no
    // name; both are skipped.
    if (colon == std::string_view::npos || colon == 0) return line.size();
    // Name and value are trimmed separately and keep their case: "Content-Type: text/html\r\n"
    // becomes ("Content-Type", "text/html").
    transfer->result.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                          std::string(trim(line.substr(colon + 1))));
    return line.size();
}

// curl_global_init is not thread-safe and must run once per process.
CURLcode global_setup() {
    static std::once_flag once;
    // Static, so every later call sees the first initialisation's result, a failure included;
    // initialisation is never retried.
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result;
}

// Deleters let unique_ptr free the easy handle and the header list on every early return.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Folds ASCII letters only, without regard to the locale.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

std::expected<HttpResult, HttpFailure> http_fetch(const HttpGet& request, const HttpPolicy& policy) {
    if (CURLcode global = global_setup(); global != CURLE_OK) {
        return std::unexpected(HttpFailure{false, curl_easy_strerror(global)});
    }
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return std::unexpected(HttpFailure{false, curl_easy_strerror(CURLE_FAILED_INIT)});

    // Starts null; curl_slist_append with a null list creates a new one.
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        // "Name;" is curl's way to send a header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) return std::unexpected(HttpFailure{false, curl_easy_strerror(CURLE_OUT_OF_MEMORY)});
        (void)headers.release();
        headers.reset(grown);
    }

    // Transfer, the error buffer and the header list must outlive curl_easy_perform, because curl
    // keeps pointers to all three; as locals of this call they do.
    Transfer transfer;
    transfer.max_body = policy.max_body;
    // Zeroed so that an empty first byte means curl wrote no message.
    char error[CURL_ERROR_SIZE] = {};
    CURL* h = easy.get();
    // The && chain stops at the first option curl rejects. Zero durations and empty strings skip
    // their option and leave curl's default. The low-speed pair is set only when low_speed_time is
    // non-zero.
    bool set = curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, policy.protocols.c_str()) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, policy.protocols.c_str()) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, policy.follow_redirects ? 1L : 0L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_MAXREDIRS, policy.max_redirects) == CURLE_OK &&
               // Signals would reach whatever thread runs the transfer.
               curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK &&  // every encoding it decodes
               curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
               (policy.user_agent.empty() ||
                curl_easy_setopt(h, CURLOPT_USERAGENT, policy.user_agent.c_str()) == CURLE_OK) &&
               (policy.ca_file.empty() || curl_easy_setopt(h, CURLOPT_CAINFO, policy.ca_file.c_str()) == CURLE_OK) &&
               (policy.timeout.count() == 0 ||
                curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(policy.timeout.count())) == CURLE_OK) &&
               (policy.connect_timeout.count() == 0 ||
                curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(policy.connect_timeout.count())) ==
                    CURLE_OK) &&
               (policy.low_speed_time.count() == 0 ||
                (curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, policy.low_speed_limit) == CURLE_OK &&
                 curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(policy.low_speed_time.count())) ==
                     CURLE_OK));
    if (!set) return std::unexpected(HttpFailure{false, "the HTTP client could not be configured"});

    CURLcode code = curl_easy_perform(h);
    // Checked before the curl code: the refused write also makes curl_easy_perform fail, and
    // without this check it would be reported as an ordinary error.
    if (transfer.too_large) return std::unexpected(HttpFailure{true, "the response body is too large"});
    if (code != CURLE_OK) {
        return std::unexpected(HttpFailure{false, error[0] != '\0' ? std::string(error) : curl_easy_strerror(code),
                                           code == CURLE_OPERATION_TIMEDOUT});
    }
    // Any status counts as a result, 4xx and 5xx included; status stays 0 if curl has none to
    // report.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.result.status);
    char* location = nullptr;
    // The redirect target is looked up only when the client was told not to follow, so the caller
    // can take the next hop itself.
    if (!policy.follow_redirects && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location != nullptr) {
        transfer.result.redirect_url = location;
    }
    return std::move(transfer.result);
}

std::optional<UrlParts> url_parts(std::string_view url) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr) return std::nullopt;
    std::optional<UrlParts> parts;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        parts = UrlParts{lower(scheme), lower(host), port};
    }
    // Freed on every path; a get that was never reached leaves its pointer null.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(parsed);
    return parts;
}

}  // namespace tesmir::platform
