#include "src/shell/http_get.hpp"

#include <chrono>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "platform/http_client.hpp"
#include "src/shell/page_policy.hpp"

namespace tesmir::shell {
namespace {

bool valid_header_text(std::string_view text) {
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

// What every hop of a page download may do: http and https, redirects left
// to us, a body of bounded size and an end to a stalled one (the overall
// limit is set per hop from what is left of it).
platform::HttpPolicy page_policy() {
    platform::HttpPolicy policy;
    policy.protocols = "http,https";
    policy.follow_redirects = false;
    policy.max_body = kMaxHttpBody;
    policy.connect_timeout = std::chrono::seconds(30);
    policy.low_speed_limit = 1;
    policy.low_speed_time = std::chrono::seconds(60);
    return policy;
}

}  // namespace

std::expected<void, std::string> redirect_allowed(std::string_view from, std::string_view to) {
    auto source = platform::url_parts(from);
    auto target = platform::url_parts(to);
    if (!source || !target || !is_openable_url(to)) {
        return std::unexpected(fmt::format("redirect to an address not allowed: {}", to));
    }
    if (source->scheme == "https" && target->scheme != "https") {
        return std::unexpected(fmt::format("redirect from https to http refused: {}", to));
    }
    return {};
}

bool same_origin(std::string_view asked, std::string_view url) {
    auto a = platform::url_parts(asked);
    auto b = platform::url_parts(url);
    return a && b && a->scheme == b->scheme && a->host == b->host && a->port == b->port;
}

std::expected<HttpResponse, std::string> http_get(const HttpRequest& request, std::chrono::milliseconds limit) {
    if (!is_openable_url(request.url)) return std::unexpected(fmt::format("url not allowed: {}", request.url));
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || name.find(':') != std::string::npos || !valid_header_text(name) ||
            !valid_header_text(value)) {
            return std::unexpected(fmt::format("invalid header {}", name));
        }
    }
    auto failed = [&](std::string_view why) {
        return std::unexpected(fmt::format("error sending request for url ({}): {}", request.url, why));
    };

    platform::HttpPolicy policy = page_policy();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto out_of_time = [&] {
        return failed(fmt::format("the download took longer than {} s", std::chrono::ceil<std::chrono::seconds>(limit).count()));
    };
    std::string url = request.url;
    for (int redirects = 0;; ++redirects) {
        // Every hop gets what is left of the one limit.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return out_of_time();
        policy.timeout = left;
        // The page's headers go only to the origin it asked for.
        platform::HttpGet hop{url, same_origin(request.url, url) ? request.headers : HeaderList{}};
        auto result = platform::http_fetch(hop, policy);
        if (!result && result.error().too_large) return std::unexpected(std::string("response body too large"));
        // The client's clock may run out a moment before ours.
        if (!result && result.error().timed_out &&
            std::chrono::steady_clock::now() + std::chrono::milliseconds(250) >= deadline) {
            return out_of_time();
        }
        if (!result) return failed(result.error().message);
        if (result->redirect_url.empty()) return HttpResponse{result->status, std::move(result->headers), std::move(result->body)};
        if (redirects == kMaxHttpRedirects) return failed(fmt::format("more than {} redirects", kMaxHttpRedirects));
        if (auto allowed = redirect_allowed(url, result->redirect_url); !allowed) return failed(allowed.error());
        url = std::move(result->redirect_url);
    }
}

}  // namespace tesmir::shell
