// A URL reader after the WHATWG URL standard, for absolute URLs parsed without
// a base: what share links need. Special schemes (http, https, ws, wss, ftp,
// file) are refused as unsupported by this reader's callers and need not be
// handled fully; every non-special scheme is.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tesmir::core {

struct Url {
    std::string scheme;                  // lower-cased, without ':'
    std::string username;                // serialized (percent-encoded) form
    std::string password;                // serialized form
    std::optional<std::string> host;     // serialized host; absent when the URL has none
    std::optional<std::uint16_t> port;   // explicit port only
    std::string path;                    // serialized path (opaque or "/a/b")
    std::optional<std::string> query;    // without '?'
    std::optional<std::string> fragment; // without '#'
};

// Fails with the parser's message: "empty host", "invalid port number",
// "invalid IPv6 address", "invalid domain character", "relative URL without
// a base", "URLs more than 4 GB are not supported". A special scheme fails
// with "special schemes are not supported". Bytes that are not UTF-8 are read
// as their lossy decoding (U+FFFD), as a text of code points would be.
[[nodiscard]] std::expected<Url, std::string> parse_url(std::string_view input);

// The host of a URL with a non-special scheme, serialized: an IPv6 address in
// brackets in its canonical form, else the opaque host percent-encoded. Fails
// with "invalid IPv6 address" or "invalid domain character".
[[nodiscard]] std::expected<std::string, std::string> parse_non_special_host(std::string_view input);

}  // namespace tesmir::core
