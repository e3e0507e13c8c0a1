#include "src/shell/http_get.hpp"

#include <mutex>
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

}  // namespace

std::expected<HttpResponse, std::string> http_get(const HttpRequest& request) {
    if (!is_openable_url(request.url)) return std::unexpected(fmt::format("url not allowed: {}", request.url));
    global_init();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return std::unexpected(std::string("cannot start an HTTP transfer"));

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || name.find(':') != std::string::npos || !valid_header_text(name) ||
            !valid_header_text(value)) {
            curl_slist_free_all(headers);
            curl_easy_cleanup(curl);
            return std::unexpected(fmt::format("invalid header {}", name));
        }
        // "Name;" is curl's way to send a header with an empty value.
        auto line = value.empty() ? name + ";" : name + ": " + value;
        headers = curl_slist_append(headers, line.c_str());
    }

    Transfer transfer;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // every encoding curl can decode
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // No overall limit for slow but moving downloads; a stalled one ends.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);

    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    if (transfer.too_large) return std::unexpected(std::string("response body too large"));
    if (code != CURLE_OK) {
        return std::unexpected(fmt::format("error sending request for url ({}): {}", request.url,
                                           error[0] != '\0' ? std::string_view(error) : curl_easy_strerror(code)));
    }
    transfer.response.status = status;
    return std::move(transfer.response);
}

}  // namespace tesmir::shell
