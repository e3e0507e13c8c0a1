#include "core/xray_import.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tesmir::core {
namespace {

Json doc(std::string_view text) {
    auto parsed = parse_json(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : Json();
}

std::string read_fixture(const char* name) {
    std::ifstream in(std::string(TESMIR_FIXTURES_DIR) + "/subscription/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The outbound's JSON form, reparsed, so that a case can name only the
// members it is about.
Json outbound_json(const ProxyOutbound& outbound) {
    std::string out;
    outbound_to_json(outbound, out);
    return doc(out);
}

void expect_members(const Json& got, const Json& want, std::string_view context) {
    for (const auto& [key, value] : want.items()) {
        ASSERT_TRUE(got.contains(key)) << context << " " << key;
        EXPECT_EQ(got[key], value) << context << " member " << key;
    }
}

TEST(XrayImport, FixtureArrayKeepsUsableDocumentsInOrder) {
    const Json value = doc(read_fixture("xray_array.json"));
    const auto profiles = profiles_from_xray_json(value);
    ASSERT_EQ(profiles.size(), 2U);

    Vless de;
    de.server = "de.example.net";
    de.port = 443;
    de.uuid = "6a7c1f0e-58b2-4d0c-9a5e-1234567890ab";
    de.flow = "xtls-rprx-vision";
    de.tls = Security::reality;
    de.sni = "www.microsoft.com";
    de.fingerprint = "chrome";
    de.public_key = "SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc";
    de.short_id = "6ba85179";
    EXPECT_EQ(profiles[0].name, "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA Frankfurt");
    EXPECT_EQ(profiles[0].outbound, ProxyOutbound(de));
    EXPECT_EQ(profiles[0].raw_xray, value[0]);
    EXPECT_FALSE(profiles[0].noises);
    EXPECT_FALSE(profiles[0].fragment);

    // No remarks: the server names it; a port written as a string gives 443.
    Hysteria2 hy;
    hy.server = "hy.example.com";
    hy.port = 443;
    hy.password = "letmein";
    hy.sni = "hy.example.com";
    hy.insecure = true;
    EXPECT_EQ(profiles[1].name, "hy.example.com");
    EXPECT_EQ(profiles[1].outbound, ProxyOutbound(hy));
    EXPECT_EQ(profiles[1].raw_xray, value[2]);

    // Moving the documents in gives the same profiles.
    EXPECT_EQ(profiles_from_xray_json(Json(value)), profiles);
}

TEST(XrayImport, OtherValuesGiveNothing) {
    for (const char* text : {"null", "5", R"("vless://a@b:1")", "[]", "{}", "[1,[],{}]", R"({"outbounds":{}})",
                             R"({"outbounds":[]})", R"({"outbounds":[1,"x",null]})"}) {
        EXPECT_TRUE(profiles_from_xray_json(doc(text)).empty()) << text;
    }
}

TEST(XrayImport, ChoiceOfOutboundAndName) {
    constexpr std::string_view kVless = R"("protocol":"vless","settings":{"address":"v.example","port":1,"id":"u"})";
    struct Case {
        std::string document;
        std::optional<std::string_view> name;  // nothing: the document gives no profile
    };
    const Case cases[] = {
        // The "proxy" tag wins, and no other outbound is tried after it.
        {R"({"outbounds":[{"tag":"proxy","protocol":"vmess"},{)" + std::string(kVless) + "}]}", std::nullopt},
        {R"({"outbounds":[{)" + std::string(kVless) + R"(},{"tag":"proxy","protocol":"hysteria2","settings":{"address":"h.example"}}]})",
         "h.example"},
        {R"({"outbounds":[{"tag":"proxy"},{)" + std::string(kVless) + "}]}", std::nullopt},
        {R"({"outbounds":[{"tag":"Proxy","protocol":"vmess"},{)" + std::string(kVless) + "}]}", std::nullopt},
        // Without the tag, the first proxy protocol, readable or not.
        {R"({"outbounds":[{"protocol":"freedom"},{)" + std::string(kVless) + "}]}", "v.example"},
        {R"({"outbounds":[{"protocol":"trojan"},{)" + std::string(kVless) + "}]}", std::nullopt},
        {R"({"outbounds":[{"protocol":"blackhole"},{"protocol":"dns"}]})", std::nullopt},
        {R"({"outbounds":[{"protocol":"hy2","settings":{"address":"h2.example"}}]})", "h2.example"},
        {R"({"outbounds":[{"protocol":"hysteria","settings":{"address":"h1.example"}}]})", "h1.example"},
        // Names: top-level non-empty "remarks" only.
        {R"({"remarks":"Mine","outbounds":[{)" + std::string(kVless) + "}]}", "Mine"},
        {R"({"remarks":"","outbounds":[{)" + std::string(kVless) + "}]}", "v.example"},
        {R"({"remarks":7,"outbounds":[{)" + std::string(kVless) + "}]}", "v.example"},
        {R"({"outbounds":[{"remarks":"inner",)" + std::string(kVless) + "}]}", "v.example"},
    };
    for (const auto& c : cases) {
        const auto profile = profile_from_xray_config(doc(c.document));
        ASSERT_EQ(profile.has_value(), c.name.has_value()) << c.document;
        if (profile) {
            EXPECT_EQ(profile->name, *c.name) << c.document;
            EXPECT_EQ(profile->raw_xray, doc(c.document));
        }
    }
}

TEST(XrayImport, VlessOutbound) {
    struct Case {
        std::string_view outbound;
        std::string_view want;  // members of the outbound's JSON form; "" for nothing
    };
    const Case cases[] = {
        // Server form and flat form.
        {R"({"settings":{"vnext":[{"address":"a","port":443,"users":[{"id":"u","flow":"xtls-rprx-vision"}]}]}})",
         R"({"server":"a","port":443,"uuid":"u","flow":"xtls-rprx-vision","transport":"tcp","tls":"none","alpn":[],"insecure":false})"},
        {R"({"settings":{"vnext":[],"address":"f","port":0,"id":"i","flow":""}})",
         R"({"server":"f","port":0,"uuid":"i","flow":null})"},
        {R"({"settings":{"vnext":{},"address":"f","port":65535,"id":"i"}})", R"({"server":"f","port":65535})"},
        {R"({"settings":{"vnext":[{"address":"a","port":1}],"id":"flat"}})", ""},
        {R"({"settings":{"vnext":[{"address":"a","port":1,"users":[]}]}})", ""},
        {R"({"settings":{"vnext":[{"address":"","port":1,"users":[{"id":"u"}]}]}})", ""},
        {R"({"settings":{"address":"a","port":1,"id":""}})", ""},
        {R"({"settings":{"address":"a","id":"u"}})", ""},
        {R"({"address":"a","port":1,"id":"u"})", ""},
        {R"({"settings":null})", ""},
        // Ports: a non-negative integer that fits 16 bits, nothing else.
        {R"({"settings":{"address":"a","port":"443","id":"u"}})", ""},
        {R"({"settings":{"address":"a","port":443.0,"id":"u"}})", ""},
        {R"({"settings":{"address":"a","port":4.43e2,"id":"u"}})", ""},
        {R"({"settings":{"address":"a","port":-1,"id":"u"}})", ""},
        {R"({"settings":{"address":"a","port":65536,"id":"u"}})", ""},
        {R"({"settings":{"address":"a","port":18446744073709551615,"id":"u"}})", ""},
        // Transport and security texts.
        {R"({"settings":{"address":"a","port":1,"id":"u"},"streamSettings":{"network":"h2","security":"xtls"}})",
         R"({"transport":"http","tls":"tls"})"},
        {R"({"settings":{"address":"a","port":1,"id":"u"},"streamSettings":{"network":"kcp","security":"TLS"}})",
         R"({"transport":"tcp","tls":"none"})"},
        {R"({"settings":{"address":"a","port":1,"id":"u"},"streamSettings":{"network":5,"security":null}})",
         R"({"transport":"tcp","tls":"none"})"},
        {R"({"settings":{"address":"a","port":1,"id":"u"},"streamSettings":null})", R"({"transport":"tcp","tls":"none"})"},
        // Security settings go by the member present, not by the security text.
        {R"({"settings":{"address":"a","port":1,"id":"u"},"streamSettings":{"security":"tls",
             "realitySettings":{"serverName":"r.example","publicKey":"pk","shortId":"","fingerprint":"chrome"},
             "tlsSettings":{"serverName":"t.example","alpn":["h2"],"allowInsecure":true}}})",
         R"({"tls":"tls","sni":"r.example","public_key":"pk","short_id":null,"fingerprint":"chrome","alpn":[],"insecure":false})"},
        {R"({"settings":{"address":"a","port":1,"id":"u"},"streamSettings":{"security":"tls","realitySettings":null,
             "tlsSettings":{"serverName":"t.example"}}})",
         R"({"sni":null,"public_key":null})"},
        {R"({"settings":{"address":"a","port":1,"id":"u"},"streamSettings":{"security":"reality",
             "tlsSettings":{"serverName":"t.example","fingerprint":"","alpn":["h2","",3],"allowInsecure":true}}})",
         R"({"tls":"reality","sni":"t.example","fingerprint":null,"alpn":["h2",""],"insecure":true})"},
        {R"({"settings":{"address":"a","port":1,"id":"u"},"streamSettings":{"tlsSettings":{"alpn":"h2","allowInsecure":"true"}}})",
         R"({"alpn":[],"insecure":false})"},
        // Transport settings, read for the transport found.
        {R"({"settings":{"address":"a","port":1,"id":"u"},"streamSettings":{"network":"grpc","grpcSettings":{"serviceName":"svc"},
             "wsSettings":{"path":"/ws"}}})",
         R"({"transport":"grpc","service_name":"svc","path":null})"},
        {R"({"settings":{"address":"a","port":1,"id":"u"},"streamSettings":{"network":"http","httpSettings":{"path":"/h","host":["x.example","y.example"]}}})",
         R"({"transport":"http","path":"/h","host":"x.example"})"},
        {R"({"settings":{"address":"a","port":1,"id":"u"},"streamSettings":{"network":"http","httpSettings":{"path":"","host":[]}}})",
         R"({"path":null,"host":null})"},
        {R"({"settings":{"address":"a","port":1,"id":"u"},"streamSettings":{"network":"http","httpSettings":{"host":"x.example"}}})",
         R"({"host":null})"},
        {R"({"settings":{"address":"a","port":1,"id":"u"},"streamSettings":{"network":"http","httpSettings":{"host":[""]}}})",
         R"({"host":""})"},
        {R"({"settings":{"address":"a","port":1,"id":"u"},"streamSettings":{"network":"splithttp",
             "xhttpSettings":{"path":"/x"},"splithttpSettings":{"path":"/s","host":"s.example"}}})",
         R"({"transport":"xhttp","path":"/x","host":null})"},
        {R"({"settings":{"address":"a","port":1,"id":"u"},"streamSettings":{"network":"xhttp",
             "splithttpSettings":{"path":"/s","host":"s.example"}}})",
         R"({"transport":"xhttp","path":"/s","host":"s.example"})"},
        {R"({"settings":{"address":"a","port":1,"id":"u"},"streamSettings":{"network":"ws","wsSettings":{"path":"/ws","headers":{"Host":""}}}})",
         R"({"transport":"ws","path":"/ws","host":""})"},
        {R"({"settings":{"address":"a","port":1,"id":"u"},"streamSettings":{"network":"ws","wsSettings":{"headers":{"host":"h"}}}})",
         R"({"host":null})"},
        {R"({"settings":{"address":"a","port":1,"id":"u"},"streamSettings":{"network":"tcp","wsSettings":{"path":"/ws"}}})",
         R"({"path":null,"host":null})"},
    };
    for (const auto& c : cases) {
        const auto vless = vless_from_xray_outbound(doc(c.outbound));
        ASSERT_EQ(vless.has_value(), !c.want.empty()) << c.outbound;
        if (vless) {
            expect_members(outbound_json(*vless), doc(c.want), c.outbound);
        }
    }
}

TEST(XrayImport, HysteriaOutbounds) {
    enum Reader { hy2, hy1 };
    struct Case {
        Reader reader;
        std::string_view outbound;
        std::string_view want;  // "" for nothing
    };
    const Case cases[] = {
        {hy2, R"({"settings":{"servers":[{"address":"s","port":8443,"password":"pw"}],"address":"flat"},
                  "streamSettings":{"tlsSettings":{"serverName":"sni.example","allowInsecure":true}}})",
         R"({"server":"s","port":8443,"password":"pw","sni":"sni.example","insecure":true,"obfs_password":null})"},
        {hy2, R"({"settings":{"servers":[],"address":"flat","port":"8443"}})",
         R"({"server":"flat","port":443,"password":"","sni":null,"insecure":false})"},
        {hy2, R"({"settings":{"address":"a","port":443.0,"password":""}})", R"({"port":443,"password":""})"},
        {hy2, R"({"settings":{"address":"a","port":-5}})", R"({"port":443})"},
        {hy2, R"({"settings":{"address":"a","port":70000}})", ""},
        {hy2, R"({"settings":{"servers":[{"port":1}],"address":"flat"}})", ""},
        {hy2, R"({"settings":{"address":""}})", ""},
        {hy2, R"({"address":"a"})", ""},
        {hy2, R"({"settings":{"address":"a"},"streamSettings":{"tlsSettings":{"serverName":"","allowInsecure":1}}})",
         R"({"sni":null,"insecure":false})"},
        {hy1, R"({"settings":{"address":"a","port":9000},"streamSettings":{"hysteriaSettings":{"auth":"secret"},
                  "tlsSettings":{"serverName":"s.example","allowInsecure":true}}})",
         R"({"server":"a","port":9000,"password":"secret","sni":"s.example","insecure":true,"obfs_password":null})"},
        {hy1, R"({"settings":{"address":"a"}})", R"({"port":443,"password":"","sni":null,"insecure":false})"},
        {hy1, R"({"settings":{"servers":[{"address":"s"}]}})", ""},
        {hy1, R"({"settings":{"address":"a","port":65536}})", ""},
    };
    for (const auto& c : cases) {
        const Json outbound = doc(c.outbound);
        const auto got = c.reader == hy2 ? hysteria2_from_xray_outbound(outbound) : hysteria_from_xray_outbound(outbound);
        ASSERT_EQ(got.has_value(), !c.want.empty()) << c.outbound;
        if (got) {
            expect_members(outbound_json(*got), doc(c.want), c.outbound);
        }
    }
}

TEST(XrayImport, NonEmptyString) {
    const Json object = doc(R"({"s":"x","e":"","n":5,"z":null,"a":["x"]})");
    EXPECT_EQ(json_nonempty_str(object, "s"), "x");
    for (const char* key : {"e", "n", "z", "a", "missing", "S"}) EXPECT_FALSE(json_nonempty_str(object, key)) << key;
    EXPECT_FALSE(json_nonempty_str(doc(R"(["s"])"), "s"));
    EXPECT_FALSE(json_nonempty_str(doc(R"("s")"), "s"));
}

}  // namespace
}  // namespace tesmir::core
