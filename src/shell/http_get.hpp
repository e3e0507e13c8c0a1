// The page's HTTP facility: one GET with the page's request headers, answered
// with the status, the response headers and the body. Blocking: the shell
// runs it on its task pool.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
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

// Redirects followed at most this often.
inline constexpr int kMaxHttpRedirects = 10;

// How long one download may take in all, its redirects included: a server
// that drips its answer must not hold a worker of the task pool for ever.
inline constexpr std::chrono::milliseconds kMaxHttpTime{std::chrono::minutes(5)};

// Only http and https. Redirects are followed to http and https only, never
// from https down to http, and the request's headers (the page's user agent
// and device id) go only to the origin the request named, as curl keeps its
// credentials: same scheme, host and port. Fails with the transfer's error
// text, or with "… took longer than {limit}" once `limit` has passed.
[[nodiscard]] std::expected<HttpResponse, std::string> http_get(const HttpRequest& request,
                                                               std::chrono::milliseconds limit = kMaxHttpTime);

// Whether a redirect from `from` to `to` may be followed; the reason when not.
[[nodiscard]] std::expected<void, std::string> redirect_allowed(std::string_view from, std::string_view to);

// Whether `url` has the origin of `asked`: scheme, host (letters in any case)
// and port, a missing port being the scheme's own.
[[nodiscard]] bool same_origin(std::string_view asked, std::string_view url);

}  // namespace tesmir::shell
