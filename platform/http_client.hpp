// The program's one HTTP client (libcurl, set up once per process). Each use
// brings its own policy: the page's downloads follow redirects themselves,
// hop by hop; the updater lets the client follow them, HTTPS only.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesmir::platform {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpPolicy {
    std::string protocols = "https";  // what the request and its redirects may use: "https", "http,https"
    bool follow_redirects = false;    // by the client itself, at most max_redirects
    long max_redirects = 10;
    std::size_t max_body = 0;          // a longer body fails the transfer
    std::string ca_file;               // trusted authorities; empty: the system's store
    std::chrono::seconds connect_timeout{0};  // 0: the client's own
    std::chrono::milliseconds timeout{0};     // for the whole transfer; 0: none
    // A transfer slower than this many bytes a second for that long ends.
    long low_speed_limit = 0;
    std::chrono::seconds low_speed_time{0};
    std::string user_agent;  // empty: none
};

struct HttpGet {
    std::string url;
    HeaderList headers;  // sent as they are; an empty value is sent empty
};

struct HttpResult {
    long status = 0;
    HeaderList headers;        // the final response's, in the order received
    std::string body;
    std::string redirect_url;  // where a redirect that was not followed points; empty for none
};

struct HttpFailure {
    bool too_large = false;  // the body passed the policy's max_body
    std::string message;     // the client's own text
    bool timed_out = false;  // one of the policy's time limits ended it
};

// One GET under `policy`: the response whatever its status, or why none came.
[[nodiscard]] std::expected<HttpResult, HttpFailure> http_fetch(const HttpGet& request, const HttpPolicy& policy);

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // lower case
    std::string port;    // the scheme's own when the address names none
};

// Scheme, host and port as the client reads the address; nothing when it does not read.
[[nodiscard]] std::optional<UrlParts> url_parts(std::string_view url);

}  // namespace tesmir::platform
