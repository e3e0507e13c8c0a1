#include "core/subscription.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/link.hpp"

namespace tesmir::core {
namespace {

std::string read_fixture(const char* name) {
    std::ifstream in(std::string(TESMIR_FIXTURES_DIR) + "/subscription/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> names(const std::vector<Profile>& profiles) {
    std::vector<std::string> out;
    for (const auto& p : profiles) out.push_back(p.name);
    return out;
}

using Names = std::vector<std::string>;

// A small Xray document; `extra` goes in as further top-level members.
std::string xray_doc(std::string_view remarks, std::string_view extra = "") {
    return std::string(R"({"remarks":")") + std::string(remarks) +
           R"(","outbounds":[{"protocol":"vless","settings":{"address":"x.example","port":443,"id":"u"}}])" +
           std::string(extra) + "}";
}

TEST(ParseSubscription, Base64WrappedAt76) {
    const auto profiles = parse_subscription(read_fixture("base64_wrapped.txt"));
    ASSERT_EQ(names(profiles),
              (Names{"WS TLS", "Hy2 obfs", "\xF0\x9F\x87\xB3\xF0\x9F\x87\xB1 Netherlands"}));
    // The decoded lines read exactly as the links do on their own.
    EXPECT_EQ(profiles[1], parse_link_ok("hysteria2://s3cr3t%40pass@hy.example.com:8443?sni=hy.example.com"
                                         "&obfs=salamander&obfs-password=0bf5&insecure=1#Hy2%20obfs"));
}

TEST(ParseSubscription, PlainListWithWindowsLineEndsAndJunk) {
    const auto profiles = parse_subscription(read_fixture("links_crlf.txt"));
    ASSERT_EQ(names(profiles), (Names{"gRPC", "Hy2 v6", "Plain"}));
    const auto& hy = std::get<Hysteria2>(profiles[1].outbound);
    EXPECT_EQ(hy.server, "[2001:db8::7]");
    EXPECT_EQ(hy.port, 20000);
    EXPECT_EQ(hy.sni, "h.example");
}

TEST(ParseSubscription, ClashWithNestedMapsCommentsAndLists) {
    const auto profiles = parse_subscription(read_fixture("clash_nested.yaml"));
    // The "- h3" item under alpn: closes "Hy2 #1" and opens a nameless entry;
    // vmess is not ours; proxy-groups: ends the section.
    ASSERT_EQ(names(profiles), (Names{"DE Frankfurt", "NL ws", "gRPC", "Hy2 #1"}));

    Vless de;
    de.server = "de.example.net";
    de.port = 443;
    de.uuid = "6a7c1f0e-58b2-4d0c-9a5e-1234567890ab";
    de.flow = "xtls-rprx-vision";
    de.tls = Security::tls;  // a Clash entry never gives reality
    de.sni = "www.microsoft.com";
    de.fingerprint = "chrome";
    EXPECT_EQ(profiles[0].outbound, ProxyOutbound(de));

    // Nested ws-opts keys are read flat: "host" fills host, "path" is not "ws-path".
    const auto& ws = std::get<Vless>(profiles[1].outbound);
    EXPECT_EQ(ws.port, 8443);
    EXPECT_EQ(ws.transport, Transport::ws);
    EXPECT_EQ(ws.tls, Security::tls);
    EXPECT_EQ(ws.host, "cdn.example.org");
    EXPECT_EQ(ws.path, std::nullopt);

    const auto& grpc = std::get<Vless>(profiles[2].outbound);
    EXPECT_EQ(grpc.port, 2053);
    EXPECT_EQ(grpc.transport, Transport::grpc);
    EXPECT_EQ(grpc.service_name, "grpc-svc");
    EXPECT_EQ(grpc.tls, Security::none);

    Hysteria2 hy;
    hy.server = "hy.example.com";
    hy.port = 20000;
    hy.password = "letmein";
    hy.sni = "hy.example.com";
    EXPECT_EQ(profiles[3].outbound, ProxyOutbound(hy));
}

TEST(ParseSubscription, XrayArrayWithUnusableElement) {
    EXPECT_EQ(names(parse_subscription(read_fixture("xray_array.json"))),
              (Names{"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA Frankfurt", "hy.example.com"}));
}

TEST(ParseSubscription, StepsAndFallThrough) {
    const std::string link = "vless://id@l.example:443#L";
    // "vless://id@l.example:443#L\nhy2://pw@h.example#H" in Base64.
    const std::string b64_links = "dmxlc3M6Ly9pZEBsLmV4YW1wbGU6NDQzI0wKaHkyOi8vcHdAaC5leGFtcGxlI0g=";
    struct Case {
        std::string body;
        Names want;
    };
    const Case cases[] = {
        {"", {}},
        {" \r\n\t\xC2\xA0\xE3\x80\x80", {}},
        {"[]", {}},
        {"{}", {}},
        {"null", {}},
        // JSON, with leading Unicode white space and JSON white space after it.
        {"\xE2\x80\x83\n" + xray_doc("J") + " \r\n\t", {"J"}},
        {"[" + xray_doc("J1") + "," + xray_doc("J2") + "]", {"J1", "J2"}},
        // Anything after the value but JSON white space: not JSON at all, and
        // a link on a line of its own is then found by the line step.
        {xray_doc("J") + "\n" + link, {"L"}},
        {xray_doc("J") + "\xC2\xA0", {}},
        // Links written as JSON strings are neither outbounds nor lines.
        {R"(["vless://id@l.example:443#L"])", {}},
        {"[\n\"" + link + "\"\n]", {}},
        // JSON that yields nothing still lets a Clash section further down speak.
        {"{}\nproxies:\n  - name: C\n    type: hy2\n    server: c.example\n    port: 1\n    password: p\n", {"C"}},
        // Clash wins over the lines, and falls through when no entry is usable.
        {"proxies:\n- name: C\n  type: hy2\n  server: c\n  port: 1\n  password: p\n" + link + "\n", {"C"}},
        {"proxies:\n- name: C\n  type: vmess\n  server: c\n  port: 1\n" + link + "\n", {"L"}},
        {"mode: rule\nproxies: []\n" + link, {"L"}},
        // "proxies:" must start the text or a line.
        {" proxies:\n- {name: C}\n" + link, {"L"}},
        {"xproxies:\n- name: C\n  type: hy2\n  server: c\n  port: 1\n  password: p\n", {}},
        // Base64 in every mode, with white space of any kind inside.
        {b64_links, {"L", "H"}},
        {b64_links.substr(0, b64_links.size() - 1), {"L", "H"}},
        {"dmxlc3M6Ly9p\r\nZEBsLmV4YW1w\xC2\xA0" "bGU6NDQzI0wK\taHkyOi8vcHdAaC5leGFtcGxlI0g=\n", {"L", "H"}},
        // Names that need the two extra symbols of each alphabet, padded and not.
        {"aHkyOi8vYUBoLmV4YW1wbGUjfj5+Pg==", {"~>~>"}},
        {"aHkyOi8vYUBoLmV4YW1wbGUjfj5-Pg==", {"~>~>"}},
        {"aHkyOi8vYUBoLmV4YW1wbGUjP34/Pg", {"?~?>"}},
        {"aHkyOi8vYUBoLmV4YW1wbGUjP34_Pg", {"?~?>"}},
        // The two alphabets mixed: no mode reads it.
        {"aHkyOi8vYUBoLmV4YW1wbGUj/n5-", {}},
        // Base64 that decodes to text without "://", or to invalid UTF-8, is
        // not used; the undecoded text gives nothing.
        {"aGVsbG8gd29ybGQ=", {}},
        {"aHkyOi8vYUBoLmV4YW1wbGUj/w==", {}},
        // A stray character anywhere spoils the Base64 reading.
        {b64_links + "!", {}},
        {b64_links + "\xFF", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names(parse_subscription(c.body)), c.want) << c.body;
    }
}

TEST(ParseSubscription, JsonNestingLimit) {
    // The document itself is level 1, so 126 more arrays are the most read.
    const auto nested = [](std::size_t levels) {
        return R"(,"deep":)" + std::string(levels, '[') + std::string(levels, ']');
    };
    EXPECT_EQ(names(parse_subscription(xray_doc("D", nested(126)))), Names{"D"});
    EXPECT_EQ(names(parse_subscription(xray_doc("D", nested(127)))), Names{});
}

TEST(ParseSubscription, HostileInputNeverFails) {
    // Deep nesting, a huge single line, a "proxies:" line and a million items
    // or keys, broken Base64 and binary junk: all end, most in nothing.
    EXPECT_TRUE(parse_subscription(std::string(100000, '[')).empty());
    EXPECT_TRUE(parse_subscription(std::string(100000, '{')).empty());
    EXPECT_TRUE(parse_subscription("[" + std::string(4'000'000, 'A') + "]").empty());
    EXPECT_TRUE(parse_subscription(std::string(4'000'001, 'A')).empty());
    EXPECT_TRUE(parse_subscription(std::string(4'000'000, 'A') + "=").empty());

    std::string items = "proxies:\n";
    for (int i = 0; i < 1'000'000; ++i) items += "- \n";
    EXPECT_TRUE(parse_subscription(items).empty());

    std::string keys = "proxies:\n- name: x\n";
    for (int i = 0; i < 300'000; ++i) keys += "  k" + std::to_string(i) + ": v\n";
    EXPECT_TRUE(parse_subscription(keys).empty());

    std::string junk;
    std::uint32_t state = 12345;
    for (int i = 0; i < 1'000'000; ++i) {
        state = state * 1103515245U + 12345U;
        junk.push_back(static_cast<char>(state >> 24));
    }
    EXPECT_NO_FATAL_FAILURE((void)parse_subscription(junk));
    EXPECT_NO_FATAL_FAILURE((void)parse_subscription("proxies:\n" + junk));
    EXPECT_NO_FATAL_FAILURE((void)parse_subscription("[" + junk));
}

TEST(ParseSubscription, ClashScanner) {
    const std::string entry = "  type: hy2\n  server: c.example\n  port: 1\n  password: p\n";
    struct Case {
        std::string body;
        Names want;
    };
    const Case cases[] = {
        // Values: quotes off the ends, double ones first; "#" stays in a value.
        {"proxies:\n- name: \"'Q'\"\n" + entry, {"Q"}},
        {"proxies:\n- name: '\"Q\"'\n" + entry, {"\"Q\""}},
        {"proxies:\n- name: \" a b \"\n" + entry, {" a b "}},
        {"proxies:\n- name: N # note\n" + entry, {"N # note"}},
        {"proxies:\n- name:\n" + entry, {""}},
        // Hyphens and blanks in any mix open the item; a later key wins.
        {"proxies:\n - - -  name: A\n" + entry + "  name: B\n", {"B"}},
        // Comments inside an entry do not end the section, even unindented.
        {"proxies:\n- name: A\n# top-level comment:\n" + entry, {"A"}},
        {"proxies:\n\n# x:\n- name: A\n" + entry + "\n- name: B\n" + entry, {"A", "B"}},
        // A top-level "key:" ends it; "key: value" at the start of a line does not.
        {"proxies:\n- name: A\n" + entry + "rules:\n- name: B\n" + entry, {"A"}},
        {"proxies:\n- name: A\n" + entry + "mode: rule\n- name: B\n" + entry, {"A", "B"}},
        {"proxies:\r\n- name: A\r\n" + entry + "proxy-groups:\r\n- name: B\r\n" + entry, {"A"}},
        // A top-level key ends it only at the start of the line as read.
        {"proxies:\n- name: A\n" + entry + "  nested:\n- name: B\n" + entry, {"A", "B"}},
        // A second "proxies:" line keeps the section on; lines before the first are ignored.
        {"name: Z\nproxies:\n- name: A\n" + entry + "proxies:\n- name: B\n" + entry, {"A", "B"}},
        // A list under an entry's key closes it with the keys read so far.
        {"proxies:\n- name: A\n" + entry + "  alpn:\n    - h3\n  sni: s\n", {"A"}},
        {"proxies:\n- name: A\n  alpn:\n    - h3\n" + entry, {}},
        // A flow-style item is one key starting with the brace.
        {"proxies:\n- {name: A, type: hy2, server: c, port: 1, password: p}\n", {}},
        // Lines of an item with no ":" store nothing.
        {"proxies:\n- A\n" + entry, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names(parse_subscription(c.body)), c.want) << c.body;
    }
}

TEST(ClashEntry, Ports) {
    struct Case {
        std::string_view port;
        std::optional<std::uint16_t> want;
    };
    const Case cases[] = {
        {"443", 443},   {"+443", 443}, {"0443", 443}, {"0", 0},        {"65535", 65535},
        {"000000000000000000000000443", 443},          {"65536", std::nullopt},
        {"99999999999999999999", std::nullopt},        {"", std::nullopt},
        {"+", std::nullopt},  {"-1", std::nullopt},    {"443 # main", std::nullopt},
        {"44 3", std::nullopt}, {"0x1BB", std::nullopt}, {"443.0", std::nullopt}, {"++443", std::nullopt},
    };
    for (const auto& c : cases) {
        const ClashEntry entry{{"name", "n"}, {"type", "hy2"}, {"server", "s"}, {"port", std::string(c.port)}, {"password", ""}};
        const auto p = profile_from_clash_entry(entry);
        ASSERT_EQ(p.has_value(), c.want.has_value()) << c.port;
        if (p) {
            EXPECT_EQ(std::get<Hysteria2>(p->outbound).port, *c.want) << c.port;
        }
    }
    // Through the scanner, quotes come off first.
    EXPECT_EQ(names(parse_subscription("proxies:\n- name: n\n  type: hy2\n  server: s\n  port: '443'\n  password: p\n")),
              Names{"n"});
}

TEST(ClashEntry, RequiredKeysAndTypes) {
    const ClashEntry vless{{"name", ""}, {"type", "vless"}, {"server", ""}, {"port", "1"}, {"uuid", ""}};
    EXPECT_TRUE(profile_from_clash_entry(vless));  // empty values count as present
    EXPECT_FALSE(profile_from_clash_entry({}));
    for (const char* key : {"name", "type", "server", "port", "uuid"}) {
        ClashEntry e = vless;
        e.erase(key);
        EXPECT_FALSE(profile_from_clash_entry(e)) << key;
    }
    for (const char* type : {"VLESS", "Hy2", "hysteria", "vmess", "trojan", ""}) {
        ClashEntry e = vless;
        e["type"] = type;
        e["password"] = "p";
        EXPECT_FALSE(profile_from_clash_entry(e)) << type;
    }
    ClashEntry hy{{"name", "n"}, {"type", "hysteria2"}, {"server", "s"}, {"port", "1"}};
    EXPECT_FALSE(profile_from_clash_entry(hy));
    hy["password"] = "";
    EXPECT_TRUE(profile_from_clash_entry(hy));
}

TEST(ClashEntry, VlessFields) {
    struct Case {
        ClashEntry extra;
        Vless want;  // server "s", port 1, uuid "u" added below
    };
    const auto vless = [](auto&& fill) {
        Vless v;
        v.server = "s";
        v.port = 1;
        v.uuid = "u";
        fill(v);
        return v;
    };
    const Case cases[] = {
        {{}, vless([](Vless&) {})},
        {{{"network", "ws"}, {"ws-path", "/p"}, {"ws-headers", "{Host: a}"}, {"host", "b"}},
         vless([](Vless& v) { v.transport = Transport::ws; v.path = "/p"; v.host = "{Host: a}"; })},
        {{{"network", "ws"}, {"host", "b"}}, vless([](Vless& v) { v.transport = Transport::ws; v.host = "b"; })},
        {{{"network", "h2"}}, vless([](Vless& v) { v.transport = Transport::http; })},
        {{{"network", "http"}}, vless([](Vless& v) { v.transport = Transport::http; })},
        {{{"network", "grpc"}, {"grpc-service-name", ""}},
         vless([](Vless& v) { v.transport = Transport::grpc; v.service_name = ""; })},
        {{{"network", "xhttp"}}, vless([](Vless&) {})},
        {{{"network", "WS"}}, vless([](Vless&) {})},
        {{{"tls", "true"}}, vless([](Vless& v) { v.tls = Security::tls; })},
        {{{"tls", "1"}}, vless([](Vless& v) { v.tls = Security::tls; })},
        {{{"tls", "True"}}, vless([](Vless&) {})},
        {{{"flow", ""}}, vless([](Vless& v) { v.flow = ""; })},
        {{{"servername", ""}, {"sni", "b"}}, vless([](Vless& v) { v.sni = ""; })},
        {{{"sni", "b"}}, vless([](Vless& v) { v.sni = "b"; })},
        {{{"client-fingerprint", "chrome"}, {"alpn", "h2"}, {"skip-cert-verify", "true"}, {"public-key", "k"}},
         vless([](Vless& v) { v.fingerprint = "chrome"; })},
    };
    for (const auto& c : cases) {
        ClashEntry e{{"name", "N"}, {"type", "vless"}, {"server", "s"}, {"port", "1"}, {"uuid", "u"}};
        e.insert(c.extra.begin(), c.extra.end());
        const auto p = profile_from_clash_entry(e);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->name, "N");
        EXPECT_EQ(p->outbound, ProxyOutbound(c.want)) << profile_to_json(*p);
        EXPECT_FALSE(p->raw_xray);
    }
}

TEST(ClashEntry, HysteriaFields) {
    ClashEntry e{{"name", "N"}, {"type", "hy2"}, {"server", "s"}, {"port", "5"}, {"password", "pw"},
                 {"servername", "b"}, {"obfs", "salamander"}, {"skip-cert-verify", "true"}};
    Hysteria2 want;
    want.server = "s";
    want.port = 5;
    want.password = "pw";
    want.sni = "b";
    EXPECT_EQ(profile_from_clash_entry(e)->outbound, ProxyOutbound(want));
    e["sni"] = "";
    e["obfs-password"] = "";
    want.sni = "";
    want.obfs_password = "";
    EXPECT_EQ(profile_from_clash_entry(e)->outbound, ProxyOutbound(want));
}

// The reader that lets the commands size their answer: each visit gives the
// profiles parse_subscription returns, in order, for every body shape.
TEST(SubscriptionReader, EachVisitGivesWhatParseSubscriptionReturns) {
    const std::string link = "vless://id@l.example:443#L";
    const std::string bodies[] = {
        read_fixture("base64_wrapped.txt"),
        read_fixture("links_crlf.txt"),
        read_fixture("clash_nested.yaml"),
        read_fixture("xray_array.json"),
        "",
        "[]",
        xray_doc("J") + "\n" + link,
        "{}\nproxies:\n  - name: C\n    type: hy2\n    server: c.example\n    port: 1\n    password: p\n",
        "proxies:\n- name: C\n  type: vmess\n  server: c\n  port: 1\n" + link + "\n",
    };
    for (const auto& body : bodies) {
        const auto want = parse_subscription(body);
        SubscriptionReader reader(body);
        for (int round = 0; round < 2; ++round) {
            std::vector<Profile> got;
            const auto keep = [&](const Profile& p) { got.push_back(p); };
            reader.visit(keep);
            EXPECT_EQ(got, want) << body << " round " << round;
        }
    }
}

}  // namespace
}  // namespace tesmir::core
