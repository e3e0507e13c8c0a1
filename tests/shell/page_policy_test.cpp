// What the shell serves, to whom, and which addresses the page may open.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "src/shell/page_policy.hpp"

namespace {

using namespace tesmir::shell;

// The whole policy string is compared at once, so any directive change must be made here too. The
// test expects the page to load only from its own origin, with three exceptions: inline styles,
// data: images, and ipc: as the only other connection target.
TEST(PagePolicy, ContentSecurityPolicyKeepsThePageOffTheNetwork) {
    EXPECT_EQ(content_security_policy(),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self' ipc:");
}

TEST(PagePolicy, ContentTypes) {
    struct Case {
        const char* path;
        const char* type;
    };
    // Extension matching ignores case ("INDEX.CSS" gives text/css) and looks only at the last path
    // segment ("dir.js/file" has no extension). A trailing dot and an unknown last extension such
    // as ".gz" both fall back to application/octet-stream.
    for (const auto& c : {Case{"index.html", "text/html"}, Case{"assets/index-DL_5JvZw.js", "text/javascript"},
                          Case{"assets/INDEX.CSS", "text/css"}, Case{"flags/4x3/de.svg", "image/svg+xml"},
                          Case{"assets/inter-latin-400.woff2", "font/woff2"}, Case{"a/b.woff", "font/woff"},
                          Case{"icons/128x128.png", "image/png"}, Case{"noextension", "application/octet-stream"},
                          Case{"dir.js/file", "application/octet-stream"}, Case{"trailing.", "application/octet-stream"},
                          Case{"archive.tar.gz", "application/octet-stream"}}) {
        // Streaming the path names the failing case, since one test runs every row.
        EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
    }
}

TEST(PagePolicy, RequestPathsMapToAssetPaths) {
    struct Case {
        const char* request;
        std::optional<std::string> asset;
    };
    // An empty request and "/" both give index.html, and repeated leading slashes are dropped.
    // Percent escapes are decoded byte by byte, so a multi-byte escape comes out as raw bytes. A
    // truncated escape, non-hex digits or an escape that decodes to a NUL byte reject the request
    // with nullopt.
    for (const auto& c : {Case{"/", "index.html"}, Case{"", "index.html"}, Case{"/index.html", "index.html"},
                          Case{"//assets/a.js", "assets/a.js"}, Case{"/flags/a%20b.svg", "flags/a b.svg"},
                          Case{"/%D0%BF.txt", "\xD0\xBF.txt"}, Case{"/bad%2", std::nullopt},
                          Case{"/bad%zz", std::nullopt}, Case{"/nul%00", std::nullopt}}) {
        EXPECT_EQ(asset_path_for_request(c.request), c.asset) << c.request;
    }
}

TEST(PagePolicy, OnlyTheOwnOriginIsThePage) {
    // The own origin is accepted with or without a path, query or fragment after the host.
    for (const char* own : {"tesmir://localhost", "tesmir://localhost/", "tesmir://localhost/index.html?tray=on",
                            "tesmir://localhost#x"}) {
        EXPECT_TRUE(is_own_page_uri(own)) << own;
    }
    for (const char* other : {"tesmir://localhost.evil.example/", "tesmir://localhost:8080/", "tesmir://other/",
                              "http://localhost/", "about:blank", "", "tesmir://localhos", "TESMIR://localhost/x",
                              "tesmir://localhost@evil/"}) {
        EXPECT_FALSE(is_own_page_uri(other)) << other;
    }
}

TEST(PagePolicy, OnlyHttpAndHttpsAddressesMayBeOpened) {
    // The scheme is matched without regard to case; userinfo, ports and bracketed IPv6 hosts are
    // accepted.
    for (const char* good : {"https://example.com", "http://example.com/a?b#c", "HTTPS://Example.com/",
                             "https://user@host:8443/x", "http://[::1]:80/", "https://t.me/tesmir"}) {
        EXPECT_TRUE(is_openable_url(good)) << good;
    }
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "tesmir://localhost/", "ftp://host/",
                            "https://", "https:///path", "http://user@/", "https://exa mple.com",
                            "https://example.com/\n", "mailto:a@b", "", "//example.com", "https:example.com",
                            "x-https://example.com"}) {
        EXPECT_FALSE(is_openable_url(bad)) << bad;
    }
}

}  // namespace
