// The URL reader: never fails without a message, and what it reads is stable:
// the URL written back from its parts reads as the same parts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text.hpp"
#include "core/url.hpp"
#include "fuzz_check.hpp"

namespace {

using tesmir::core::Url;

// The URL standard's serializer, for the parts this reader keeps.
std::string serialize(const Url& url) {
    std::string out = url.scheme + ":";
    if (url.host) {
        out += "//";
        if (!url.username.empty() || !url.password.empty()) {
            out += url.username;
            if (!url.password.empty()) out += ":" + url.password;
            out += "@";
        }
        out += *url.host;
        if (url.port) out += ":" + std::to_string(*url.port);
    } else if (url.path.starts_with("//")) {
        out += "/.";
    }
    out += url.path;
    if (url.query) out += "?" + *url.query;
    if (url.fragment) out += "#" + *url.fragment;
    return out;
}

bool same_parts(const Url& a, const Url& b) {
    return a.scheme == b.scheme && a.username == b.username && a.password == b.password && a.host == b.host &&
           a.port == b.port && a.path == b.path && a.query == b.query && a.fragment == b.fragment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = tesmir::fuzz::as_text(data, size);
    auto url = tesmir::core::parse_url(text);
    if (!url) {
        FUZZ_CHECK(!url.error().empty());
        return 0;
    }
    FUZZ_CHECK(!url->scheme.empty());
    // Everything it keeps is text: the page and the engines get these parts.
    const std::string written = serialize(*url);
    FUZZ_EXPECT(tesmir::core::is_valid_utf8(written), written);
    auto again = tesmir::core::parse_url(written);
    FUZZ_EXPECT(again.has_value(), written + "\n  " + again.error());
    FUZZ_EXPECT(same_parts(*again, *url), written + "\n  " + serialize(*again));
    return 0;
}
