// What the shell serves and to whom: the page's origin and content security
// policy, the content type of each file, and the addresses the page may have
// opened in the user's browser. Pure functions, so they are tested without a
// display.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tesmir::shell {

// The page is served from memory on this scheme, under one host.
inline constexpr std::string_view kPageScheme = "tesmir";
inline constexpr std::string_view kPageOrigin = "tesmir://localhost";
inline constexpr std::string_view kPageUrl = "tesmir://localhost/index.html";

// Sent with every file of the page. The bridge needs no network origin: its
// messages go through the web view's script message handler.
[[nodiscard]] std::string_view content_security_policy();

// The MIME type (without parameters: the page is UTF-8 throughout) by the
// file name's extension, case-insensitive; application/octet-stream
// for anything unknown.
[[nodiscard]] std::string_view content_type_for(std::string_view path);

// The asset path for a request path of the page scheme ("/" and "" give
// "index.html"); nothing when the path cannot name an asset (a bad
// percent escape, a NUL byte).
[[nodiscard]] std::optional<std::string> asset_path_for_request(std::string_view request_path);

// True only for documents of the shell's own page (its origin, any path).
[[nodiscard]] bool is_own_page_uri(std::string_view uri);

// True for an absolute http or https address with a host and without white
// space or control characters: the only addresses the page may open.
[[nodiscard]] bool is_openable_url(std::string_view url);

}  // namespace tesmir::shell
