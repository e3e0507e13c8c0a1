#include "src/shell/http_get.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <curl/curl.h>
#include <fmt/format.h>

#include "src/shell/page_policy.hpp"

namespace tesmir::shell {
namespace {

struct Transfer {
    HttpResponse response;
    bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    if (transfer->response.body.size() + bytes > kMaxHttpBody) {
        transfer->too_large = true;
        return 0;
    }
    transfer->response.body.append(data, bytes);
    return bytes;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // A status line starts every response of a redirect chain: only the last
    // response's headers are kept.
    if (line.starts_with("HTTP/")) {
        transfer->response.headers.clear();
        return line.size();
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return line.size();
    transfer->response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                            std::string(trim(line.substr(colon + 1))));
    return line.size();
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool valid_header_text(std::string_view text) {
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

struct UrlParts {
    std::string scheme;
    std::string host;
};

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Scheme and host as curl reads them, in lower case.
std::optional<UrlParts> url_parts(std::string_view url) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr) return std::nullopt;
    std::optional<UrlParts> parts;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        parts = UrlParts{lower(scheme), lower(host)};
    }
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(parsed);
    return parts;
}

struct Hop {
    Transfer transfer;
    CURLcode code = CURLE_OK;
    std::string error;
    std::string location;  // where a redirect points, empty for none
};

Hop perform(const std::string& url, curl_slist* headers) {
    Hop hop;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        hop.code = CURLE_FAILED_INIT;
        return hop;
    }
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, one hop at a time, so each is checked
    // and the headers go only where they belong.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // every encoding curl can decode
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // No overall limit for slow but moving downloads; a stalled one ends.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop.transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop.transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);

    hop.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &hop.transfer.response.status);
    char* location = nullptr;
    if (hop.code == CURLE_OK && curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location != nullptr) {
        hop.location = location;
    }
    hop.error = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(hop.code));
    curl_easy_cleanup(curl);
    return hop;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::expected<void, std::string> redirect_allowed(std::string_view from, std::string_view to) {
    auto source = url_parts(from);
    auto target = url_parts(to);
    if (!source || !target || !is_openable_url(to)) {
        return std::unexpected(fmt::format("redirect to an address not allowed: {}", to));
    }
    if (source->scheme == "https" && target->scheme != "https") {
        return std::unexpected(fmt::format("redirect from https to http refused: {}", to));
    }
    return {};
}

bool same_host(std::string_view asked, std::string_view url) {
    auto a = url_parts(asked);
    auto b = url_parts(url);
    return a && b && a->host == b->host;
}

std::expected<HttpResponse, std::string> http_get(const HttpRequest& request) {
    if (!is_openable_url(request.url)) return std::unexpected(fmt::format("url not allowed: {}", request.url));
    global_init();

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || name.find(':') != std::string::npos || !valid_header_text(name) ||
            !valid_header_text(value)) {
            return std::unexpected(fmt::format("invalid header {}", name));
        }
        // "Name;" is curl's way to send a header with an empty value.
        auto line = value.empty() ? name + ";" : name + ": " + value;
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    }
    auto failed = [&](std::string_view why) {
        return std::unexpected(fmt::format("error sending request for url ({}): {}", request.url, why));
    };

    std::string url = request.url;
    for (int redirects = 0;; ++redirects) {
        Hop hop = perform(url, same_host(request.url, url) ? headers.get() : nullptr);
        if (hop.transfer.too_large) return std::unexpected(std::string("response body too large"));
        if (hop.code != CURLE_OK) return failed(hop.error);
        if (hop.location.empty()) return std::move(hop.transfer.response);
        if (redirects == kMaxHttpRedirects) return failed(fmt::format("more than {} redirects", kMaxHttpRedirects));
        if (auto allowed = redirect_allowed(url, hop.location); !allowed) return failed(allowed.error());
        url = std::move(hop.location);
    }
}

}  // namespace tesmir::shell
