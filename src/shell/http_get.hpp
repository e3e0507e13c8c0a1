// The page's HTTP facility: one GET with the page's request headers, answered
// with the status, the response headers and the body. Blocking: the shell
// runs it on its task pool.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace tesmir::shell {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string url;
    HeaderList headers;
};

struct HttpResponse {
    long status = 0;
    HeaderList headers;  // the final response's, in the order received
    std::string body;
};

// Bodies larger than this fail rather than fill memory.
inline constexpr std::size_t kMaxHttpBody = 64u * 1024u * 1024u;

// Only http and https, redirects followed (to http and https only). Fails with
// the transfer's error text.
[[nodiscard]] std::expected<HttpResponse, std::string> http_get(const HttpRequest& request);

}  // namespace tesmir::shell
