#include "core/url.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mman.h>
#endif

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tesmir::core::parse_url;
using tesmir::core::Url;

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// The scheme the parser would find: after dropping leading and trailing C0
// controls and spaces and every tab and newline, an ASCII letter, then
// letters, digits, "+", "-" or ".", up to the first ":". Absent when the input
// has no such prefix.
std::optional<std::string> scheme_part(std::string_view input) {
    std::string s;
    for (const char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') {
            s.push_back(c);
        }
    }
    std::size_t begin = 0;
    while (begin < s.size() && static_cast<unsigned char>(s[begin]) <= 0x20) {
        ++begin;
    }
    std::string scheme;
    for (std::size_t i = begin; i < s.size(); ++i) {
        const char c = s[i];
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (i == begin ? alpha : (alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) {
            scheme.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
        } else if (c == ':' && i != begin) {
            return scheme;
        } else {
            break;
        }
    }
    return std::nullopt;
}

// The URL as the standard serializes it (href).
std::string href(const Url& url) {
    std::string out = url.scheme + ":";
    if (url.host) {
        out += "//";
        if (!url.username.empty() || !url.password.empty()) {
            out += url.username;
            if (!url.password.empty()) {
                out += ":" + url.password;
            }
            out += "@";
        }
        out += *url.host;
        if (url.port) {
            out += ":" + std::to_string(*url.port);
        }
    } else if (url.path.size() > 1 && url.path.starts_with("//")) {
        out += "/.";
    }
    out += url.path;
    if (url.query) {
        out += "?" + *url.query;
    }
    if (url.fragment) {
        out += "#" + *url.fragment;
    }
    return out;
}

std::string prefixed(const std::optional<std::string>& part, std::string_view prefix) {
    return part && !part->empty() ? std::string(prefix) + *part : std::string();
}

// Every entry of the URL suite that has no base and whose scheme is not
// special. Entries are chosen by the input alone, so a fault cannot remove an
// entry from the set:
//  - the input has a scheme part (see scheme_part) that is not special; for a
//    success entry it is the entry's protocol, which the loop confirms;
//  - or the input has no scheme part at all: without a base such an input is
//    a relative URL, which must fail whatever the scheme rules are.
// Inputs with a special scheme are left out: this parser refuses them.
TEST(UrlConformance, NonSpecialEntriesWithoutBase) {
    std::ifstream file(TESMIR_CONFORMANCE_DIR "/url/urltestdata.json", std::ios::binary);
    ASSERT_TRUE(file) << "cannot open the URL test data";
    const auto data = nlohmann::json::parse(file);

    std::size_t selected = 0;
    std::size_t schemeless = 0;
    std::vector<std::string> faults;
    for (const auto& entry : data) {
        if (!entry.is_object()) {
            continue;  // comments
        }
        if (entry.contains("base") && !entry["base"].is_null()) {
            continue;
        }
        const std::string input = entry["input"].get<std::string>();
        const auto scheme = scheme_part(input);
        if (scheme && is_special(*scheme)) {
            continue;
        }
        ++selected;
        if (!scheme) {
            ++schemeless;
        }
        const bool must_fail = entry.value("failure", false);
        const auto result = parse_url(input);
        std::ostringstream fault;
        if (must_fail) {
            if (result) {
                fault << "parsed, expected a failure: got " << href(*result);
            }
        } else if (!result) {
            fault << "failed with \"" << result.error() << "\"";
        } else {
            const Url& url = *result;
            const auto check = [&fault](std::string_view what, const std::string& got, const std::string& want) {
                if (got != want) {
                    fault << what << " \"" << got << "\" != \"" << want << "\"; ";
                }
            };
            check("protocol", url.scheme + ":", entry["protocol"]);
            check("username", url.username, entry["username"]);
            check("password", url.password, entry["password"]);
            check("hostname", url.host.value_or(""), entry["hostname"]);
            check("port", url.port ? std::to_string(*url.port) : "", entry["port"]);
            check("pathname", url.path, entry["pathname"]);
            check("search", prefixed(url.query, "?"), entry["search"]);
            check("hash", prefixed(url.fragment, "#"), entry["hash"]);
            check("href", href(url), entry["href"]);
        }
        if (!fault.str().empty()) {
            faults.push_back(nlohmann::json(input).dump() + ": " + fault.str());
        }
    }

    std::ostringstream report;
    for (const auto& f : faults) {
        report << "  " << f << "\n";
    }
    EXPECT_TRUE(faults.empty()) << faults.size() << " of " << selected << " entries fail:\n" << report.str();
    // Guards against a data file that silently lost its entries.
    EXPECT_GE(selected, 190u);
    EXPECT_GE(schemeless, 5u);
    std::cout << "[ selected " << selected << " entries (" << schemeless << " without a scheme), "
              << selected - faults.size() << " pass ]\n";
}

struct LinkCase {
    std::string input;
    std::string error;  // empty when the parse succeeds
    std::string host;
    std::optional<std::uint16_t> port;
    std::string username;
};

TEST(UrlShareLinks, MessagesAndFields) {
    const std::vector<LinkCase> cases = {
        {"vless://id@:443", "empty host", "", {}, ""},
        {"vless://id@/path", "empty host", "", {}, ""},
        {"vless://id@", "empty host", "", {}, ""},
        {"vless://:443", "empty host", "", {}, ""},
        {"vless://id@host:70000", "invalid port number", "", {}, ""},
        {"vless://id@host:65536", "invalid port number", "", {}, ""},
        {"vless://id@host:4x3", "invalid port number", "", {}, ""},
        {"vless://id@host:-1", "invalid port number", "", {}, ""},
        {"vless://id@[::1", "invalid IPv6 address", "", {}, ""},
        {"vless://id@[::1]x:443", "invalid IPv6 address", "", {}, ""},
        {"vless://id@[1:2:3:4:5:6:7:8:9]:443", "invalid IPv6 address", "", {}, ""},
        {"vless://id@[1::2::3]:443", "invalid IPv6 address", "", {}, ""},
        {"vless://id@[::1.2.3.256]:443", "invalid IPv6 address", "", {}, ""},
        {"vless://id@[::01.2.3.4]:443", "invalid IPv6 address", "", {}, ""},
        {"vless://id@[]:443", "invalid IPv6 address", "", {}, ""},
        {"vless://id@[example.com]:443", "invalid IPv6 address", "", {}, ""},
        {"vless://id@ho st:1", "invalid domain character", "", {}, ""},
        {"vless://id@a<b:1", "invalid domain character", "", {}, ""},
        {"vless://id@a|b:1", "invalid domain character", "", {}, ""},
        {"vless://id@a^b:1", "invalid domain character", "", {}, ""},
        {"vless://id@a\\b:1", "invalid domain character", "", {}, ""},
        {"vless://id@a]b:1", "invalid domain character", "", {}, ""},
        {"vless", "relative URL without a base", "", {}, ""},
        {"HY2", "relative URL without a base", "", {}, ""},
        {"//host:1", "relative URL without a base", "", {}, ""},
        {"1vless://id@host:1", "relative URL without a base", "", {}, ""},
        {"", "relative URL without a base", "", {}, ""},
        {"http://host/", "special schemes are not supported", "", {}, ""},

        {"vless://id@[0:0:0:0:0:0:0:1]:443", "", "[::1]", 443, "id"},
        {"vless://id@[::1]:443", "", "[::1]", 443, "id"},
        {"vless://id@[2001:DB8:0:0:1:0:0:1]:1", "", "[2001:db8::1:0:0:1]", 1, "id"},
        {"vless://id@[1:0:0:2:0:0:0:3]:1", "", "[1:0:0:2::3]", 1, "id"},
        {"vless://id@[1:0:2:3:4:5:6:7]:1", "", "[1:0:2:3:4:5:6:7]", 1, "id"},
        {"vless://id@[::ffff:192.168.0.1]:1", "", "[::ffff:c0a8:1]", 1, "id"},
        {"vless://id@Example.COM:443", "", "Example.COM", 443, "id"},
        {"vless://id@\xD1\x85\xD0\xBE\xD1\x81\xD1\x82:443", "", "%D1%85%D0%BE%D1%81%D1%82", 443, "id"},
        {"vless://id@a%zz:1", "", "a%zz", 1, "id"},
        {"vless://a%20b c@host:1", "", "host", 1, "a%20b%20c"},
        {"vless://\xC3\xA9:pw@host:1", "", "host", 1, "%C3%A9"},
        {"vless://a@b@host:1", "", "host", 1, "a%40b"},
        {"vless://id@host:", "", "host", {}, "id"},
        {"vless://id@host", "", "host", {}, "id"},
        {"vless://id@host:0", "", "host", 0, "id"},
        {"vless://id@host:000443", "", "host", 443, "id"},
        {"vless://id@host:65535", "", "host", 65535, "id"},
        {" \t VLESS://id@ho\nst:1 \x01", "", "host", 1, "id"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.input);
        const auto url = parse_url(tc.input);
        if (!tc.error.empty()) {
            ASSERT_FALSE(url) << "parsed to host " << url->host.value_or("(none)");
            EXPECT_EQ(url.error(), tc.error);
            continue;
        }
        ASSERT_TRUE(url) << url.error();
        EXPECT_EQ(url->host, tc.host);
        EXPECT_EQ(url->port, tc.port);
        EXPECT_EQ(url->username, tc.username);
    }
}

TEST(UrlShareLinks, PartsOfAFullLink) {
    const auto url = parse_url("VLESS://uu-id:secret@host:443/p/../q?type=ws&path=%2Fa b#My Server");
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->scheme, "vless");
    EXPECT_EQ(url->username, "uu-id");
    EXPECT_EQ(url->password, "secret");
    EXPECT_EQ(url->path, "/q");
    EXPECT_EQ(url->query, "type=ws&path=%2Fa%20b");
    EXPECT_EQ(url->fragment, "My%20Server");
}

TEST(UrlShareLinks, EmptyHostWithoutCredentialsIsAnEmptyHost) {
    // "vless:///x" has a host, but an empty one; "vless:x" has none.
    const auto with = parse_url("vless:///x");
    ASSERT_TRUE(with) << with.error();
    EXPECT_EQ(with->host, "");
    EXPECT_EQ(with->path, "/x");
    const auto without = parse_url("vless:x");
    ASSERT_TRUE(without) << without.error();
    EXPECT_FALSE(without->host);
    EXPECT_EQ(without->path, "x");
}

TEST(UrlShareLinks, InvalidUtf8IsReadLossily) {
    const auto url = parse_url("vless://id@h\xFF:1#\xC3");
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->host, "h%EF%BF%BD");
    EXPECT_EQ(url->fragment, "%EF%BF%BD");
}

// Long inputs stay linear: runs of "..", of "@" and of port digits.
TEST(UrlLimits, LongInputsParse) {
    std::string dots = "sc://h";
    for (int i = 0; i < 200000; ++i) {
        dots += "/a/..";
    }
    const auto a = parse_url(dots);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->path, "/");

    const auto b = parse_url("sc://" + std::string(500000, '@') + "h");
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->host, "h");
    EXPECT_EQ(b->username.size(), 3u * (500000 - 1));

    const auto c = parse_url("sc://h:" + std::string(500000, '0') + "80");
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->port, 80);
}

// The limit is a length test: a 4 GiB mapping of zero pages is never read.
TEST(UrlLimits, InputOf4GiBIsRefusedByLength) {
#ifdef _WIN32
    GTEST_SKIP() << "a mapping of zero pages without reserving memory is a POSIX test";
#else
    constexpr std::size_t size = std::size_t{1} << 32;
    void* mem = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mem == MAP_FAILED) {
        GTEST_SKIP() << "cannot reserve 4 GiB of address space";
    }
    const auto url = parse_url(std::string_view(static_cast<const char*>(mem), size));
    munmap(mem, size);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), "URLs more than 4 GB are not supported");
#endif
}

}  // namespace
