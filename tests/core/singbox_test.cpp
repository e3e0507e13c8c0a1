/*
 * Checks how profiles become sing-box configuration JSON. singbox_outbound builds one outbound
 * object from a Vless or Hysteria2 outbound. singbox_profile_config places that object in a whole
 * document with dns, inbounds, log, outbounds and route sections, filled from TunOptions. Expected
 * texts are written spread over lines with sorted keys and are squeezed to compact form before
 * comparison. Further tests cover the SOCKS front document, singbox_tun_config placing a given
 * outbound and DNS rules, and is_address_literal, which decides whether a server name gets its own
 * DNS rule.
 */
#include "core/singbox.hpp"

#include <gtest/gtest.h>

#include "tests/core/profile_builders.hpp"

#include <string>
#include <string_view>

namespace tesmir::core {
namespace {

using namespace tesmir::core::test_builders;

// Turns a build result into one comparable string: the compact JSON when the build succeeds, or
// "error: " followed by the error's display text. Expected JSON and expected errors can then share
// one table. The tag defaults to "proxy", the tag that the whole-document tests expect.
std::string outbound_text(const ProxyOutbound& outbound, std::string_view tag = "proxy") {
    auto built = singbox_outbound(outbound, tag);
    return built ? to_compact_json(*built) : "error: " + core_error_text(built.error());
}

// Same reduction for whole documents, using the default TUN options unless a test passes its own.
std::string profile_doc_text(const Profile& profile, const TunOptions& options = default_tun_options()) {
    auto built = singbox_profile_config(profile, options);
    return built ? to_compact_json(*built) : "error: " + core_error_text(built.error());
}

// Builds full_vless for every transport and security pair and checks the exact outbound. With none
// there is no tls object. Reality adds a reality block with the key and short id, and drops alpn.
// ws also drops alpn under tls. tcp has no transport object. ws turns host into a Host header,
// http turns it into a one-item host list, and grpc keeps only service_name. Whenever tls or
// reality is on, the fingerprint goes into a utls block.
TEST(SingboxOutbound, VlessEveryTransportWithEverySecurity) {
    struct Case {
        Transport transport;
        Security security;
        std::string_view want;
    };
    const Case cases[] = {
        {Transport::tcp, Security::none,
         R"({"flow":"xtls-rprx-vision","server":"vpn.example.com","server_port":443,"tag":"proxy","type":"vless","uuid":"u-1"})"},
        {Transport::tcp, Security::tls,
         R"({"flow":"xtls-rprx-vision","server":"vpn.example.com","server_port":443,"tag":"proxy",
             "tls":{"alpn":["h2","http/1.1"],"enabled":true,"insecure":true,"server_name":"sni.example",
                    "utls":{"enabled":true,"fingerprint":"firefox"}},
             "type":"vless","uuid":"u-1"})"},
        {Transport::tcp, Security::reality,
         R"({"flow":"xtls-rprx-vision","server":"vpn.example.com","server_port":443,"tag":"proxy",
             "tls":{"enabled":true,"insecure":true,"reality":{"enabled":true,"public_key":"PBK","short_id":"ab"},
                    "server_name":"sni.example","utls":{"enabled":true,"fingerprint":"firefox"}},
             "type":"vless","uuid":"u-1"})"},
        {Transport::ws, Security::none,
         R"({"flow":"xtls-rprx-vision","server":"vpn.example.com","server_port":443,"tag":"proxy",
             "transport":{"headers":{"Host":"h.example"},"path":"/p","type":"ws"},"type":"vless","uuid":"u-1"})"},
        {Transport::ws, Security::tls,
         R"({"flow":"xtls-rprx-vision","server":"vpn.example.com","server_port":443,"tag":"proxy",
             "tls":{"enabled":true,"insecure":true,"server_name":"sni.example",
                    "utls":{"enabled":true,"fingerprint":"firefox"}},
             "transport":{"headers":{"Host":"h.example"},"path":"/p","type":"ws"},"type":"vless","uuid":"u-1"})"},
        {Transport::ws, Security::reality,
         R"({"flow":"xtls-rprx-vision","server":"vpn.example.com","server_port":443,"tag":"proxy",
             "tls":{"enabled":true,"insecure":true,"reality":{"enabled":true,"public_key":"PBK","short_id":"ab"},
                    "server_name":"sni.example","utls":{"enabled":true,"fingerprint":"firefox"}},
             "transport":{"headers":{"Host":"h.example"},"path":"/p","type":"ws"},"type":"vless","uuid":"u-1"})"},
        {Transport::grpc, Security::none,
         R"({"flow":"xtls-rprx-vision","server":"vpn.example.com","server_port":443,"tag":"proxy",
             "transport":{"service_name":"svc","type":"grpc"},"type":"vless","uuid":"u-1"})"},
        {Transport::grpc, Security::tls,
         R"({"flow":"xtls-rprx-vision","server":"vpn.example.com","server_port":443,"tag":"proxy",
             "tls":{"alpn":["h2","http/1.1"],"enabled":true,"insecure":true,"server_name":"sni.example",
                    "utls":{"enabled":true,"fingerprint":"firefox"}},
             "transport":{"service_name":"svc","type":"grpc"},"type":"vless","uuid":"u-1"})"},
        {Transport::grpc, Security::reality,
         R"({"flow":"xtls-rprx-vision","server":"vpn.example.com","server_port":443,"tag":"proxy",
             "tls":{"enabled":true,"insecure":true,"reality":{"enabled":true,"public_key":"PBK","short_id":"ab"},
                    "server_name":"sni.example","utls":{"enabled":true,"fingerprint":"firefox"}},
             "transport":{"service_name":"svc","type":"grpc"},"type":"vless","uuid":"u-1"})"},
        {Transport::http, Security::none,
         R"({"flow":"xtls-rprx-vision","server":"vpn.example.com","server_port":443,"tag":"proxy",
             "transport":{"host":["h.example"],"path":"/p","type":"http"},"type":"vless","uuid":"u-1"})"},
        {Transport::http, Security::tls,
         R"({"flow":"xtls-rprx-vision","server":"vpn.example.com","server_port":443,"tag":"proxy",
             "tls":{"alpn":["h2","http/1.1"],"enabled":true,"insecure":true,"server_name":"sni.example",
                    "utls":{"enabled":true,"fingerprint":"firefox"}},
             "transport":{"host":["h.example"],"path":"/p","type":"http"},"type":"vless","uuid":"u-1"})"},
        {Transport::http, Security::reality,
         R"({"flow":"xtls-rprx-vision","server":"vpn.example.com","server_port":443,"tag":"proxy",
             "tls":{"enabled":true,"insecure":true,"reality":{"enabled":true,"public_key":"PBK","short_id":"ab"},
                    "server_name":"sni.example","utls":{"enabled":true,"fingerprint":"firefox"}},
             "transport":{"host":["h.example"],"path":"/p","type":"http"},"type":"vless","uuid":"u-1"})"},
        // sing-box cannot carry xhttp, whatever the security.
        {Transport::xhttp, Security::none, "error: this profile requires the xray core"},
        {Transport::xhttp, Security::tls, "error: this profile requires the xray core"},
        {Transport::xhttp, Security::reality, "error: this profile requires the xray core"},
    };
    for (const auto& c : cases) {
        // Error texts are compared as written, because squeeze would strip the spaces from them.
        // Only JSON expectations are squeezed.
        const std::string want = c.want.starts_with("error: ") ? std::string(c.want) : squeeze(c.want);
        // The transport and security names printed with a mismatch tell which pair failed.
        EXPECT_EQ(outbound_text(full_vless(c.transport, c.security)), want)
            << transport_text(c.transport) << "+" << security_text(c.security);
    }
}

// Starts from bare outbounds that have only server, port and uuid set, then changes single fields.
// This shows what is written when a field is absent, when it is empty, and when it sits beside a
// transport or security that has no use for it.
TEST(SingboxOutbound, VlessSparseAndEmptyFields) {
    auto bare = [](Transport t, Security s) {
        return make_vless("s", 1, "u", t, s);
    };
    struct Case {
        std::string_view what;
        Vless vless;
        std::string_view want;
    };
    // Every text set to the empty string and the port set to zero. The expected output writes each
    // of them as an empty value instead of dropping it, so the builder must tell an empty text
    // apart from an absent one.
    Vless empty_texts = bare(Transport::tcp, Security::tls);
    empty_texts.server = "";
    empty_texts.port = 0;
    empty_texts.uuid = "";
    empty_texts.flow = "";
    empty_texts.fingerprint = "";
    empty_texts.sni = "";
    // Under reality, alpn is dropped even when it is set.
    Vless reality_alpn = bare(Transport::tcp, Security::reality);
    reality_alpn.alpn = {"h2"};
    Vless host_only_ws = bare(Transport::ws, Security::none);
    host_only_ws.host = "h";
    Vless path_only_http = bare(Transport::http, Security::none);
    path_only_http.path = "";
    // With security none, every TLS and reality field is set, and none of them may appear in the
    // output.
    Vless none_with_tls_fields = bare(Transport::tcp, Security::none);
    none_with_tls_fields.sni = "x";
    none_with_tls_fields.fingerprint = "ios";
    none_with_tls_fields.alpn = {"h2"};
    none_with_tls_fields.insecure = true;
    none_with_tls_fields.public_key = "k";
    none_with_tls_fields.short_id = "i";
    // Under tcp, path, host and service_name are all set, and none of them may appear.
    Vless tcp_with_transport_fields = bare(Transport::tcp, Security::none);
    tcp_with_transport_fields.path = "/p";
    tcp_with_transport_fields.host = "h";
    tcp_with_transport_fields.service_name = "svc";
    // grpc with path and host set but no service_name: only an empty service_name is expected.
    Vless grpc_with_path = bare(Transport::grpc, Security::none);
    grpc_with_path.path = "/p";
    grpc_with_path.host = "h";

    // When tls or reality is on and no fingerprint is set, chrome is written. grpc always writes
    // service_name, as an empty string when it is absent. ws and http write path or host only when
    // set, but an empty path that is set is still written.
    const Case cases[] = {
        {"tls with nothing set", bare(Transport::tcp, Security::tls),
         R"({"server":"s","server_port":1,"tag":"proxy","tls":{"enabled":true,"utls":{"enabled":true,"fingerprint":"chrome"}},
             "type":"vless","uuid":"u"})"},
        {"reality with nothing set", bare(Transport::tcp, Security::reality),
         R"({"server":"s","server_port":1,"tag":"proxy",
             "tls":{"enabled":true,"reality":{"enabled":true},"utls":{"enabled":true,"fingerprint":"chrome"}},
             "type":"vless","uuid":"u"})"},
        {"reality drops alpn", reality_alpn,
         R"({"server":"s","server_port":1,"tag":"proxy",
             "tls":{"enabled":true,"reality":{"enabled":true},"utls":{"enabled":true,"fingerprint":"chrome"}},
             "type":"vless","uuid":"u"})"},
        {"empty texts are written as they are", empty_texts,
         R"({"flow":"","server":"","server_port":0,"tag":"proxy",
             "tls":{"enabled":true,"server_name":"","utls":{"enabled":true,"fingerprint":""}},"type":"vless","uuid":""})"},
        {"none drops every tls field", none_with_tls_fields,
         R"({"server":"s","server_port":1,"tag":"proxy","type":"vless","uuid":"u"})"},
        {"tcp drops every transport field", tcp_with_transport_fields,
         R"({"server":"s","server_port":1,"tag":"proxy","type":"vless","uuid":"u"})"},
        {"ws with nothing set", bare(Transport::ws, Security::none),
         R"({"server":"s","server_port":1,"tag":"proxy","transport":{"type":"ws"},"type":"vless","uuid":"u"})"},
        {"ws with host only", host_only_ws,
         R"({"server":"s","server_port":1,"tag":"proxy","transport":{"headers":{"Host":"h"},"type":"ws"},"type":"vless","uuid":"u"})"},
        {"grpc without service name", bare(Transport::grpc, Security::none),
         R"({"server":"s","server_port":1,"tag":"proxy","transport":{"service_name":"","type":"grpc"},"type":"vless","uuid":"u"})"},
        {"grpc ignores path and host", grpc_with_path,
         R"({"server":"s","server_port":1,"tag":"proxy","transport":{"service_name":"","type":"grpc"},"type":"vless","uuid":"u"})"},
        {"http with nothing set", bare(Transport::http, Security::none),
         R"({"server":"s","server_port":1,"tag":"proxy","transport":{"type":"http"},"type":"vless","uuid":"u"})"},
        {"http with an empty path", path_only_http,
         R"({"server":"s","server_port":1,"tag":"proxy","transport":{"path":"","type":"http"},"type":"vless","uuid":"u"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(outbound_text(c.vless), squeeze(c.want)) << c.what;
}

// What sing-box refuses or crashes on, where Xray carries the same profile.
TEST(SingboxOutbound, WrittenSoSingBoxReadsWhatXrayReads) {
    struct Case {
        std::string_view what;
        Vless vless;
        std::string_view want;
    };
    // Builds a bare tcp outbound with tls on, then applies the one change that each case makes.
    auto tls = [](auto change) { return with(make_vless("s", 1, "u", Transport::tcp, Security::tls), change); };
    // Fingerprints are lower-cased whatever their name, so an unknown one still reaches sing-box
    // in lower case. A flow of exactly xtls-rprx-vision-udp443 is written as xtls-rprx-vision,
    // while a longer flow that merely starts with it is written unchanged. ws under tls drops the
    // alpn list.
    const Case cases[] = {
        {"a fingerprint in capitals is lower-cased", tls([](Vless& v) { v.fingerprint = "Chrome"; }),
         R"({"server":"s","server_port":1,"tag":"proxy","tls":{"enabled":true,"utls":{"enabled":true,"fingerprint":"chrome"}},
             "type":"vless","uuid":"u"})"},
        {"an unknown fingerprint keeps its name for sing-box to refuse", tls([](Vless& v) { v.fingerprint = "NetScape"; }),
         R"({"server":"s","server_port":1,"tag":"proxy","tls":{"enabled":true,"utls":{"enabled":true,"fingerprint":"netscape"}},
             "type":"vless","uuid":"u"})"},
        {"ws offers HTTP/1.1 alone, as Xray does", with(make_vless("s", 1, "u", Transport::ws, Security::tls),
                                                         [](Vless& v) { v.alpn = {"h2", "http/1.1"}; }),
         R"({"server":"s","server_port":1,"tag":"proxy","tls":{"enabled":true,"utls":{"enabled":true,"fingerprint":"chrome"}},
             "transport":{"type":"ws"},"type":"vless","uuid":"u"})"},
        {"Vision with UDP/443 is plain Vision", tls([](Vless& v) { v.flow = "xtls-rprx-vision-udp443"; }),
         R"({"flow":"xtls-rprx-vision","server":"s","server_port":1,"tag":"proxy",
             "tls":{"enabled":true,"utls":{"enabled":true,"fingerprint":"chrome"}},"type":"vless","uuid":"u"})"},
        {"another flow is left for sing-box to refuse", tls([](Vless& v) { v.flow = "xtls-rprx-vision-udp4430"; }),
         R"({"flow":"xtls-rprx-vision-udp4430","server":"s","server_port":1,"tag":"proxy",
             "tls":{"enabled":true,"utls":{"enabled":true,"fingerprint":"chrome"}},"type":"vless","uuid":"u"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(outbound_text(c.vless), squeeze(c.want)) << c.what;
}

TEST(SingboxOutbound, Hysteria2Variants) {
    struct Case {
        std::string_view what;
        Hysteria2 hy;
        std::string_view want;
    };
    // A Hysteria2 outbound always has tls enabled, and insecure and server_name are added only
    // when set. An obfs password, even an empty one, adds a salamander obfs block. An empty sni is
    // written as an empty server_name. Quotes in the password are escaped, and an IPv6 server is
    // written without brackets.
    const Case cases[] = {
        {"nothing optional", make_hy("hy.example", 8443, "pw"),
         R"({"password":"pw","server":"hy.example","server_port":8443,"tag":"proxy","tls":{"enabled":true},"type":"hysteria2"})"},
        {"sni and insecure",
         with(make_hy("hy.example", 8443, "pw"),
              [](Hysteria2& h) {
                  h.sni = "front.example";
                  h.insecure = true;
              }),
         R"({"password":"pw","server":"hy.example","server_port":8443,"tag":"proxy",
             "tls":{"enabled":true,"insecure":true,"server_name":"front.example"},"type":"hysteria2"})"},
        {"obfuscation with an empty password",
         with(make_hy("hy.example", 8443, ""),
              [](Hysteria2& h) {
                  h.sni = "";
                  h.obfs_password = "";
              }),
         R"({"obfs":{"password":"","type":"salamander"},"password":"","server":"hy.example","server_port":8443,"tag":"proxy",
             "tls":{"enabled":true,"server_name":""},"type":"hysteria2"})"},
        {"obfuscation", with(make_hy("2001:db8::1", 0, "p\"w"), [](Hysteria2& h) { h.obfs_password = "ob"; }),
         R"({"obfs":{"password":"ob","type":"salamander"},"password":"p\"w","server":"2001:db8::1","server_port":0,"tag":"proxy",
             "tls":{"enabled":true},"type":"hysteria2"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(outbound_text(c.hy), squeeze(c.want)) << c.what;
}

// The given tag replaces the default "proxy" in the outbound.
TEST(SingboxOutbound, TakesTheTagGiven) {
    EXPECT_EQ(outbound_text(make_hy("h", 1, "p"), "hy-out"),
              R"({"password":"p","server":"h","server_port":1,"tag":"hy-out","tls":{"enabled":true},"type":"hysteria2"})");
}

// Every member differs from the defaults, so the test shows each option reaching the document. An
// mtu of zero is written as given.
TEST(SingboxProfileConfig, WholeDocumentCarriesOptionsAndServerRule) {
    const TunOptions options{.tun_address = "10.0.0.1/30",
                             .stack = "system",
                             .strict_route = true,
                             .mtu = 0,
                             .interface_name = "tun9",
                             .dns_remote = "https://9.9.9.9/dns-query",
                             .dns_direct = "8.8.8.8"};
    // sni is set equal to the server, which shows only the server name, once, in the DNS rule.
    Profile profile = make_profile("hy", with(make_hy("hy.example", 443, "pw"), [](Hysteria2& h) { h.sni = "hy.example"; }));
    // Remote DNS uses the proxy outbound as its detour and local DNS uses direct. The server's
    // name has a rule that sends it to local. The TUN inbound carries every option, and a direct
    // outbound follows the proxy. Routing sniffs, hijacks DNS and sends private addresses direct,
    // with proxy as the final outbound.
    EXPECT_EQ(profile_doc_text(profile, options), squeeze(R"({
        "dns":{"final":"remote",
               "rules":[{"domain":["hy.example"],"server":"local"}],
               "servers":[{"address":"https://9.9.9.9/dns-query","detour":"proxy","tag":"remote"},
                          {"address":"8.8.8.8","detour":"direct","tag":"local"}],
               "strategy":"prefer_ipv4"},
        "inbounds":[{"address":["10.0.0.1/30"],"auto_route":true,"interface_name":"tun9","mtu":0,"stack":"system",
                     "strict_route":true,"tag":"tun-in","type":"tun"}],
        "log":{"level":"info","timestamp":true},
        "outbounds":[{"password":"pw","server":"hy.example","server_port":443,"tag":"proxy",
                      "tls":{"enabled":true,"server_name":"hy.example"},"type":"hysteria2"},
                     {"tag":"direct","type":"direct"}],
        "route":{"auto_detect_interface":true,"final":"proxy",
                 "rules":[{"action":"sniff"},{"action":"hijack-dns","protocol":"dns"},{"ip_is_private":true,"outbound":"direct"}]}
    })"));

    // The carried attachments change nothing.
    Profile with_extras = profile;
    with_extras.noises = NoisesConfig{.noise_type = "rand", .delay = {1, 2}, .packet = {3, 4}, .count = 5};
    with_extras.fragment = FragmentConfig{.mode = "tlshello", .interval = 10, .length = {100, 200}, .packets = "1-3"};
    // The comparison is made against the plain profile's document, not a literal, so it keeps
    // holding whenever the layout of that document changes.
    EXPECT_EQ(profile_doc_text(with_extras, options), profile_doc_text(profile, options));
}

// The xhttp refusal from the outbound builder becomes the error of the whole document build, with
// the same text.
TEST(SingboxProfileConfig, VlessOverXhttpRequiresXray) {
    Profile profile = make_profile("x", full_vless(Transport::xhttp, Security::reality));
    EXPECT_EQ(profile_doc_text(profile), "error: this profile requires the xray core");
}

// Each host is used as the server of both a Vless and a Hysteria2 outbound. Only hosts that are
// not address literals get a DNS rule sending that name to local. Plain IPv4, IPv6 and IPv4-mapped
// IPv6 get an empty rule list. Bracketed IPv6, a leading-zero octet, an empty host and a host with
// a leading space each get a rule.
TEST(SingboxProfileConfig, DnsRuleOnlyForServerNames) {
    struct Case {
        std::string_view host;
        bool literal;
    };
    const Case cases[] = {
        {"203.0.113.7", true}, {"2001:db8::1", true},     {"::ffff:192.0.2.1", true}, {"[2001:db8::1]", false},
        {"192.0.2.01", false}, {"vpn.example.com", false}, {"", false},                {" 203.0.113.7", false},
    };
    for (const auto& c : cases) {
        for (bool vless : {true, false}) {
            ProxyOutbound outbound = vless ? ProxyOutbound{make_vless(std::string(c.host), 1, "u")}
                                           : ProxyOutbound{make_hy(std::string(c.host), 1, "p")};
            auto doc = singbox_profile_config(make_profile("n", outbound), default_tun_options());
            ASSERT_TRUE(doc);
            Json want = Json::array();
            // Even an empty host gets a rule, with an empty string as its one domain.
            if (!c.literal) want.push_back({{"domain", Json::array({std::string(c.host)})}, {"server", "local"}});
            // The host is quoted with a failure so that empty or space-led hosts stay visible.
            EXPECT_EQ(to_compact_json(doc->at("dns").at("rules")), to_compact_json(want)) << "'" << c.host << "'";
        }
    }
}

TEST(SingboxSocksFront, WholeDocument) {
    EXPECT_EQ(to_compact_json(singbox_socks_front(1080, default_tun_options())), squeeze(R"({
        "dns":{"final":"remote","rules":[],
               "servers":[{"address":"https://1.1.1.1/dns-query","detour":"proxy","tag":"remote"},
                          {"address":"77.88.8.8","detour":"direct","tag":"local"}],
               "strategy":"prefer_ipv4"},
        "inbounds":[{"address":["172.19.0.1/30"],"auto_route":true,"interface_name":"tesmir","mtu":9000,"stack":"gvisor",
                     "strict_route":false,"tag":"tun-in","type":"tun"}],
        "log":{"level":"info","timestamp":true},
        "outbounds":[{"server":"127.0.0.1","server_port":1080,"tag":"proxy","type":"socks","version":"5"},
                     {"tag":"direct","type":"direct"}],
        "route":{"auto_detect_interface":true,"final":"proxy",
                 "rules":[{"outbound":"direct","process_name":["xray.exe","xray"]},
                          {"action":"sniff"},{"action":"hijack-dns","protocol":"dns"},{"ip_is_private":true,"outbound":"direct"}]}
    })"));
}

TEST(SingboxTunConfig, PlacesTheGivenOutboundAndRules) {
    // The outbound and the DNS rule are minimal on purpose, so the test checks only where
    // singbox_tun_config places them and not what they contain.
    Json doc = singbox_tun_config(Json{{"tag", "proxy"}, {"type", "x"}}, Json::array({Json{{"server", "local"}}}),
                                  default_tun_options());
    // The given outbound comes first and the direct outbound is appended after it.
    EXPECT_EQ(to_compact_json(doc.at("outbounds")), R"([{"tag":"proxy","type":"x"},{"tag":"direct","type":"direct"}])");
    EXPECT_EQ(to_compact_json(doc.at("dns").at("rules")), R"([{"server":"local"}])");
    // The route holds four rules here, one more than the profile document shows.
    EXPECT_EQ(doc.at("route").at("rules").size(), 4u);
}

TEST(AddressLiteral, LiteralsAndNames) {
    // Literals are dotted IPv4 with four decimal parts from 0 to 255 and no leading zeros, or IPv6
    // in any letter case. The IPv6 may be full, shortened with a single ::, or ended by an IPv4
    // part that takes the place of the last two groups.
    const std::string_view literals[] = {
        "0.0.0.0", "192.0.2.1", "203.0.113.7", "255.255.255.255", "10.0.0.100",
        "::", "::1", "1::", "2001:db8::1", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8",
        "1:2:3:4:5:6::8", "ABCD:ef01::", "0001:02::3", "fe80::1:2", "::ffff:192.0.2.1", "::192.0.2.1",
        "1:2:3:4:5:6:192.0.2.1", "1::192.0.2.1", "1:2:3:4:5::192.0.2.1",
    };
    // Each of these is a name. Brackets, a zone, a prefix length, a port, white space, hex or
    // signed parts, leading zeros, too many or too few parts or groups, more than one ::, and a
    // stray colon all rule out a literal.
    const std::string_view names[] = {
        "", "example.com", "localhost", "192.0.2.01", "01.2.3.4", "00.0.0.0", "192.0.2.256", "1000.0.0.1",
        "192.0.2", "192.0.2.1.5", "192.0.2.", ".192.0.2.1", "+1.2.3.4", "1.2.3.-4", "0x7f.0.0.1", "1.2.3.4:80",
        " 1.2.3.4", "1.2.3.4 ", "1.2.3.4\n", "[2001:db8::1]", "[::1]", "2001:db8::1%eth0", "2001:db8::/32",
        "::1 ", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8::", "::1:2:3:4:5:6:7:8",
        "1:2:3:4::5:6:7:8", "1::2::3", ":::", ":1::", "1:::2", "::1:", ":", "12345::", "g::1",
        "1:2:3:4:5:6:7:192.0.2.1", "1:2:3:4:5:6:7::192.0.2.1", "::ffff:192.0.2.01", "::192.0.2", "192.0.2.1::",
        "1.2.3.4::1", "::ffff:1.2.3.4.5", "\xef\xbc\x91.2.3.4",
    };
    // Quotes around the printed text make leading or trailing white space visible when a case
    // fails.
    for (auto text : literals) EXPECT_TRUE(is_address_literal(text)) << "'" << text << "'";
    for (auto text : names) EXPECT_FALSE(is_address_literal(text)) << "'" << text << "'";
}

}  // namespace
}  // namespace tesmir::core
