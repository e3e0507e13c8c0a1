#include "core/link.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/core_error.hpp"
#include "core/profile.hpp"

namespace tesmir::core {
namespace {

std::string error_of(std::string_view link) {
    auto p = parse_link(link);
    return p ? std::string("<accepted>") : core_error_text(p.error());
}

Vless vless_of(std::string_view link) {
    auto p = parse_link(link);
    EXPECT_TRUE(p) << link << ": " << (p ? "" : core_error_text(p.error()));
    return p ? std::get<Vless>(p->outbound) : Vless{};
}

Hysteria2 hy_of(std::string_view link) {
    auto p = parse_link(link);
    EXPECT_TRUE(p) << link << ": " << (p ? "" : core_error_text(p.error()));
    return p ? std::get<Hysteria2>(p->outbound) : Hysteria2{};
}

std::string name_of(std::string_view link) {
    auto p = parse_link(link);
    return p ? p->name : "<refused>";
}

TEST(ParseLink, RefusedLinks) {
    struct Case {
        std::string_view link;
        std::string_view text;
    };
    const Case cases[] = {
        {"", "unsupported link scheme: "},
        {" \t\u3000 ", "unsupported link scheme: "},
        {"://host", "unsupported link scheme: "},
        {"vmess://abc", "unsupported link scheme: vmess"},
        {"Trojan://pw@host:443", "unsupported link scheme: trojan"},
        {"\xEF\xBB\xBFvless://id@host:443", "unsupported link scheme: \xEF\xBB\xBFvless"},
        {"VLESS:uuid@host:443", "unsupported link scheme: vless:uuid@host:443"},
        {"vless", "relative URL without a base"},
        {"HY2", "relative URL without a base"},
        {"vless://host:443", "malformed link: vless: missing uuid"},
        {"vless:///x", "malformed link: vless: missing uuid"},
        {"vless://id@:443", "empty host"},
        {"vless://id@/path", "empty host"},
        {"vless://:443", "empty host"},
        {"vless://id@host", "malformed link: vless: missing port"},
        {"vless://id@host:", "malformed link: vless: missing port"},
        {"vless://id@host:70000", "invalid port number"},
        {"vless://id@host:44x", "invalid port number"},
        {"vless://id@[::1", "invalid IPv6 address"},
        {"vless://id@[zz]:1", "invalid IPv6 address"},
        {"vless://id@ho<st:1", "invalid domain character"},
        {"hy2:///x", "malformed link: hysteria2: missing host"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.link), c.text) << c.link;
}

TEST(ParseLink, VlessRealityLinkFillsEveryField) {
    auto p = parse_link(
        "  VLESS://d3b2-11@Example.COM:8443?type=grpc&security=reality&sni=&peer=front.example&fp=chrome&pbk=PUB&sid=0a&"
        "serviceName=grpc-svc&flow=xtls-rprx-vision&alpn=h2,%20,http/1.1,&allowInsecure=1&path=%2Fws&host=h.example#My%20Server \n");
    ASSERT_TRUE(p) << core_error_text(p.error());
    EXPECT_EQ(p->name, "My Server");
    const auto& v = std::get<Vless>(p->outbound);
    Vless want{.server = "Example.COM",
               .port = 8443,
               .uuid = "d3b2-11",
               .flow = "xtls-rprx-vision",
               .transport = Transport::grpc,
               .tls = Security::reality,
               .sni = "front.example",
               .fingerprint = "chrome",
               .alpn = {"h2", "http/1.1"},
               .insecure = true,
               .public_key = "PUB",
               .short_id = "0a",
               .path = "/ws",
               .host = "h.example",
               .service_name = "grpc-svc"};
    EXPECT_EQ(v, want);
    EXPECT_FALSE(p->raw_xray || p->noises || p->fragment);
}

TEST(ParseLink, VlessQueryRules) {
    EXPECT_EQ(vless_of("vless://id@h:1?type=h2").transport, Transport::tcp);
    EXPECT_EQ(vless_of("vless://id@h:1?type=splithttp").transport, Transport::xhttp);
    EXPECT_EQ(vless_of("vless://id@h:1?type=WS").transport, Transport::tcp);
    EXPECT_EQ(vless_of("vless://id@h:1?security=xtls").tls, Security::tls);
    EXPECT_EQ(vless_of("vless://id@h:1?security=TLS").tls, Security::none);
    EXPECT_EQ(vless_of("vless://id@h:1?sni=x&sni=y").sni, "y");
    EXPECT_EQ(vless_of("vless://id@h:1?sni=x&sni=").sni, std::nullopt);  // the last value wins, even empty
    EXPECT_TRUE(vless_of("vless://id@h:1?alpn=").alpn.empty());
    EXPECT_FALSE(vless_of("vless://id@h:1?allowInsecure=True").insecure);
    EXPECT_TRUE(vless_of("vless://id@h:1?allowInsecure=true").insecure);
    EXPECT_EQ(vless_of("vless://id@h:1?servicename=a").service_name, "a");
    EXPECT_EQ(vless_of("vless://id@h:1?serviceName=&servicename=b").service_name, "b");
    EXPECT_EQ(vless_of("vless://id@h:1?path=/a+b%2Bc").path, "/a b+c");
    EXPECT_EQ(vless_of("vless://a%40b:pass@h:1").uuid, "a%40b");  // not decoded; the password part is never read
    EXPECT_EQ(vless_of("vless://id@h:0").port, 0);
    EXPECT_EQ(vless_of("vless://id@h:1?password=x&obfs=salamander").server, "h");
}

TEST(ParseLink, QueryKeysMatchWholeAndExactlyAfterDecoding) {
    // One byte off a known key (first, middle or last), another case, a
    // prefix or an extension: none of them is the key.
    const Vless v = vless_of(
        "vless://id@h:1?sxcurity=tls&tzpe=ws&flov=x&Sni=a&snI=a&sn=a&snis=a&pber=p&fq=c&alqn=h2&allowInsecurf=1&"
        "pbl=k&sie=s&pbth=/p&hist=h&serviceNbme=g&servicenbme=g&serviceName_=g&type2=ws");
    Vless bare_vless;
    bare_vless.server = "h";
    bare_vless.port = 1;
    bare_vless.uuid = "id";
    EXPECT_EQ(v, bare_vless);
    const Hysteria2 h = hy_of("hy2://pw@host?snj=x&insecurf=1&obfs=salamander&obfs-passwprd=x&Obfs-password=x");
    Hysteria2 bare_hysteria2;
    bare_hysteria2.server = "host";
    bare_hysteria2.port = 443;
    bare_hysteria2.password = "pw";
    EXPECT_EQ(h, bare_hysteria2);
    EXPECT_EQ(hy_of("hy2://pw@host?obfz=salamander&obfs-password=x").obfs_password, std::nullopt);

    // A key that decodes to a known one is that key.
    EXPECT_EQ(vless_of("vless://id@h:1?%73ni=a").sni, "a");
    EXPECT_EQ(vless_of("vless://id@h:1?service%4Eame=g").service_name, "g");
    EXPECT_EQ(hy_of("hy2://pw@host?obfs=salamander&obfs%2Dpassword=x").obfs_password, "x");
}

TEST(ParseLink, Hysteria2Rules) {
    auto h = hy_of("hysteria2://p%C3%A4ss:ignored@host.example?sni=s.example&insecure=1&obfs=salamander&obfs-password=ob#x");
    EXPECT_EQ(h, (Hysteria2{.server = "host.example", .port = 443, .password = "päss", .sni = "s.example", .insecure = true,
                            .obfs_password = "ob"}));
    EXPECT_EQ(hy_of("hy2://@host").password, "");
    EXPECT_EQ(hy_of("hy2://@host").port, 443);
    EXPECT_EQ(hy_of("hy2://pw@host:8443").port, 8443);
    EXPECT_EQ(hy_of("hy2://pw@host?peer=p").sni, std::nullopt);
    EXPECT_EQ(hy_of("hy2://pw@host?obfs=salamander&obfs-password=").obfs_password, std::nullopt);
    EXPECT_EQ(hy_of("hy2://pw@host?obfs=Salamander&obfs-password=x").obfs_password, std::nullopt);
    EXPECT_EQ(hy_of("hy2://%FF%FEa@host").password, "\uFFFD\uFFFDa");
    EXPECT_FALSE(hy_of("hy2://pw@host?insecure=yes").insecure);
}

TEST(ParseLink, Names) {
    EXPECT_EQ(name_of("hy2://pw@example.com#Home"), "Home");
    EXPECT_EQ(name_of("hy2://pw@example.com#"), "example.com");
    EXPECT_EQ(name_of("hy2://pw@example.com"), "example.com");
    EXPECT_EQ(name_of("hy2://pw@example.com#a+b"), "a+b");
    EXPECT_EQ(name_of("hy2://pw@example.com#%20%20"), "  ");
    EXPECT_EQ(name_of("hy2://pw@example.com#%FFx"), "\uFFFDx");
    EXPECT_EQ(name_of("vless://id@[0:0:0:0:0:0:0:1]:443"), "[::1]");
    EXPECT_EQ(vless_of("vless://id@[0:0:0:0:0:0:0:1]:443").server, "[::1]");
    EXPECT_EQ(name_of("vless://id@HOST.Example:1"), "HOST.Example");
    EXPECT_EQ(name_of("vless://id@дом.рф:1"), "%D0%B4%D0%BE%D0%BC.%D1%80%D1%84");
    EXPECT_EQ(vless_of("vless://id@дом.рф:1").server, "%D0%B4%D0%BE%D0%BC.%D1%80%D1%84");
}

// link_name is the fragment step on its own: the name a link gives, except
// that it says "nothing" where the link falls back to its host.
TEST(ParseLink, LinkNameIsTheFragmentStep) {
    struct Case {
        std::string_view link;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"hy2://pw@example.com#Home", "Home"},
        {"hy2://pw@example.com#a+b", "a+b"},
        {"hy2://pw@example.com#%20%20", "  "},
        {"hy2://pw@example.com#%FFx", "\uFFFDx"},
        {"vless://id@h:1#%D0%94%D0%BE%D0%BC", "\u0414\u043e\u043c"},
        {"hy2://pw@example.com#", std::nullopt},
        {"hy2://pw@example.com", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto url = parse_url(c.link);
        ASSERT_TRUE(url) << c.link;
        EXPECT_EQ(link_name(*url), c.name) << c.link;
        EXPECT_EQ(name_of(c.link), c.name.value_or("example.com")) << c.link;
    }
}

// The quick split reads most links straight from their bytes and leaves the
// rest to the URL reader; on the edges between the two it must give what the
// URL reader gives, profile or error.
TEST(ParseLink, QuickSplitAgreesWithTheUrlReader) {
    const std::string_view links[] = {
        // user info: bytes the URL reader encodes, repeated '@' and ':'
        // (a vless uuid is taken as the URL reader writes it, a password decoded)
        "vless://i'd@h:1", "vless://\xc3\xa9@h:1", "vless://[::1]@h:1", "vless://p`@h:1", "vless://p{}@h:1",
        "vless://p;@h:1", "vless://p=@h:1", "vless://p\"@h:1", "vless://p|^@h:1", "vless://p<>@h:1", "vless://p\\@h:1",
        "vless://p%3D@h:1", "vless://\x7f@h:1", "vless://a:b:c@h:1", "vless://a@b@h:1", "hy2://p`@h", "hy2://p;=@h",
        "hy2://%2541@h", "hy2://\x7f@h", "hy2://a:b:c@h", "hy2://:pw@h", "hy2://a@b@c", "hy2://@h@", "hy2://h@", "hy2://@",
        // hosts: percent signs, refused and encoded bytes, IPv6 forms
        "vless://id@h%:1", "hy2://h%41", "hy2://h%00", "hy2://h\x7f", "hy2://h{}", "hy2://h`", "vless://id@h\\:1",
        "vless://id@[::1]:1", "vless://id@[::1]x", "vless://id@[::1]]", "hy2://[::1]", "hy2://[::1]:", "hy2://[]",
        "hy2://[:]", "hy2://[::]", "hy2://[::1]:1@h", "hy2://@[::1", "hy2://[1:2:3:4:5:6:7:8:9]",
        "hy2://[::ffff:1.2.3.4]", "hy2://[::1.2.3]", "hy2://[0::0:0:0:0:0:0:0]",
        // ports
        "vless://id@h:+1", "vless://id@h:0001", "vless://id@h:65536", "hy2://h:1:2", "hy2://h:99999999999", "hy2://h::",
        "hy2://h:#", "hy2://h:?", "hy2://h:/",
        // paths, queries and fragments: escapes cut short, bytes the URL reader encodes
        "vless:////", "hy2:///", "hy2://?#", "hy2://h?#", "vless://id@h:1/path?q#f", "vless://id@h:1\\x",
        "vless://id@h:1?a=%", "vless://id@h:1?type=ws&host=\xc3\xa9", "hy2://h?sni=%E2%82", "hy2://h?sni=a%2",
        "hy2://h?s%6Ei=x", "hy2://h?sni=\"<>", "hy2://h?&&&&", "hy2://h?=&=", "hy2://h?sni",
        "hy2://h?obfs=salamander&obfs-password=%zz", "vless://id@h:1#%C3", "vless://id@h:1#%", "hy2://h#a%2",
        "hy2://h#`\"<>", "hy2://h:1#\xe2\x80", "hy2://h:1#\xe2\x80\xa8",
        // white space the trim, the URL reader or neither takes away
        "\xe2\x80\xa8hy2://h", "hy2://h\xe2\x80\xa8", "hy2://h\t#x", "hy2://h#a b", " \x01hy2://h",
    };
    const auto reading = [](const std::expected<Profile, CoreError>& p) {
        return p ? profile_to_json(*p) : core_error_text(p.error()) + " (kind " + std::to_string(p.error().index()) + ")";
    };
    for (const auto link : links) EXPECT_EQ(reading(parse_link(link)), reading(parse_link_by_url(link))) << link;
}

TEST(ParseLink, OkDropsTheError) {
    EXPECT_FALSE(parse_link_ok("vmess://x"));
    EXPECT_TRUE(parse_link_ok("hy2://pw@host"));
    EXPECT_TRUE(is_true("1"));
    EXPECT_TRUE(is_true("true"));
    EXPECT_FALSE(is_true("TRUE"));
    EXPECT_FALSE(is_true(" 1"));
}

TEST(ParseLink, HostileInputNeverCrashes) {
    std::string long_link = "vless://" + std::string(1 << 20, 'a') + "@" + std::string(1 << 20, 'b') + ":1?" +
                            std::string(1 << 18, '&') + "#" + std::string(1 << 18, '%');
    EXPECT_TRUE(parse_link(long_link));
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    for (std::string_view prefix : {"vless://", "hy2://", "vless://id@h:1?", "hy2://p@h#"}) {
        (void)parse_link(std::string(prefix) + bytes);
        (void)parse_link(std::string(prefix) + std::string(bytes.rbegin(), bytes.rend()));
    }
}

}  // namespace
}  // namespace tesmir::core
