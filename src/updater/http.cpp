/*
 * Performs the updater's HTTPS GET requests over the platform client and renders status codes for
 * error texts. http_get fixes the policy: HTTPS only, redirects followed, a body limit and a
 * versioned user agent. It turns client failures into one-line texts. status_text adds a reason
 * phrase from a fixed table when the code is in it.
 */
#include "src/updater/http.hpp"

#include <fmt/format.h>

#include "platform/http_client.hpp"
#include "src/identity/app_identity.hpp"

namespace tesmir::updater {
namespace {

std::string_view reason(long status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Codes outside the table, such as 418, get an empty reason, which status_text leaves out:
    // "418".
    default: return {};
    }
}

}  // namespace

std::string status_text(long status) {
    auto why = reason(status);
    return why.empty() ? fmt::format("{}", status) : fmt::format("{} {}", status, why);
}

std::expected<HttpResponse, std::string> http_get(const HttpRequest& request) {
    platform::HttpPolicy policy;
    policy.protocols = "https";
    policy.follow_redirects = true;
    // A chain longer than ten redirects ends as an error rather than a response.
    policy.max_redirects = 10;
    policy.max_body = request.max_body;
    policy.ca_file = request.ca_file;
    policy.user_agent = fmt::format("tesmir/{}", identity::kVersion);
    auto result = platform::http_fetch({request.url, {{"Accept", request.accept}}}, policy);
    if (!result) {
        // An oversized body is reported with the configured limit, e.g. "… larger than 1048576
        // bytes" for a max_body of 1048576.
        if (result.error().too_large) {
            return std::unexpected(fmt::format("request to {} failed: the response is larger than {} bytes",
                                               request.url, request.max_body));
        }
        return std::unexpected(fmt::format("request to {} failed: {}", request.url, result.error().message));
    }
    // Any status, including 404 or 500, comes back as a response; judging it is the caller's
    // business.
    return HttpResponse{result->status, std::move(result->body)};
}

}  // namespace tesmir::updater
