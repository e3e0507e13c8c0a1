// One HTTPS GET for the updater: HTTPS only (redirects included), the
// system's certificate store or the configured authorities, no time-out.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tesmir::updater {

struct HttpRequest {
    std::string url;
    std::string accept;   // the Accept header
    std::string ca_file;  // empty: the system's store
    std::size_t max_body = 0;
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// The response, whatever its status; an error text when no response came
// (unreachable host, TLS failure, a body over max_body, ...).
[[nodiscard]] std::expected<HttpResponse, std::string> http_get(const HttpRequest& request);

// "404 Not Found": the code and, when it has one, its standard reason.
[[nodiscard]] std::string status_text(long status);

}  // namespace tesmir::updater
