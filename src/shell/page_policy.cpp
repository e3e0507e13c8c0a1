/*
 * Rules for what the page is served and what it may open, all as pure string checks with no state.
 * Its functions give the fixed security policy and the content type by file extension, decode a
 * request path into an asset name, and tell the shell's own page documents and openable http(s)
 * addresses apart. Two helpers underlie them: ASCII case-insensitive comparison and hex-digit
 * decoding.
 */
#include "src/shell/page_policy.hpp"

#include <array>
#include <cctype>
#include <utility>

namespace tesmir::shell {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Folds each byte through tolower on an unsigned char, so the result follows the C locale;
// different lengths never match.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Answers -1 for anything that is not a hex digit, which makes the caller reject the whole escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string_view content_security_policy() {
    return "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self' ipc:";
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"woff2", "font/woff2"},
        {"woff", "font/woff"},
        {"wasm", "application/wasm"},
        {"txt", "text/plain"},
    }};
    // Only the last path segment counts, so a dot in a folder name gives no extension:
    // "img/Logo.PNG" gives "PNG", which is image/png; "notes." has an empty extension and gets the
    // fallback.
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos && dot + 1 < name.size()) {
        auto extension = name.substr(dot + 1);
        for (const auto& [ext, type] : kTypes) {
            if (iequals(ext, extension)) return type;
        }
    }
    return "application/octet-stream";
}

std::optional<std::string> asset_path_for_request(std::string_view request_path) {
    while (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
    if (request_path.empty()) return std::string("index.html");
    std::string out;
    out.reserve(request_path.size());
    for (std::size_t i = 0; i < request_path.size(); ++i) {
        char c = request_path[i];
        if (c == '%') {
            // An escape needs two more characters: "%4" at the end, or a bare "%", fails the whole
            // path.
            if (i + 2 >= request_path.size()) return std::nullopt;
            int high = hex_value(request_path[i + 1]);
            int low = hex_value(request_path[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            // For example "%41" gives 4*16+1 = 65, 'A'; "%2F" decodes to '/', so the result may
            // hold slashes the raw path did not.
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        // A NUL is refused whether it came literally or from "%00".
        if (c == '\0') return std::nullopt;
        out += c;
    }
    return out;
}

bool is_own_page_uri(std::string_view uri) {
    if (uri.size() < kPageOrigin.size() || uri.substr(0, kPageOrigin.size()) != kPageOrigin) return false;
    auto rest = uri.substr(kPageOrigin.size());
    // The origin must end here: "tesmir://localhost.example/" or
    // "tesmir://localhost:1/" is somebody else.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_openable_url(std::string_view url) {
    for (char c : url) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return false;
    }
    auto colon = url.find("://");
    if (colon == std::string_view::npos) return false;
    auto scheme = url.substr(0, colon);
    if (!iequals(scheme, "http") && !iequals(scheme, "https")) return false;
    auto rest = url.substr(colon + 3);
    auto authority = rest.substr(0, rest.find_first_of("/?#\\"));
    auto at = authority.rfind('@');
    auto host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (!host.empty() && host.front() != '[') host = host.substr(0, host.find(':'));
    return !host.empty();
}

}  // namespace tesmir::shell
