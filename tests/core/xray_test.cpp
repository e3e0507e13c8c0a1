#include "core/xray.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/core/profile_builders.hpp"

#include <string>
#include <string_view>

namespace tesmir::core {
namespace {

using namespace tesmir::core::test_builders;

std::string outbound_text(const ProxyOutbound& outbound, std::string_view tag = "proxy") {
    auto built = xray_vless_outbound(outbound, tag);
    return built ? to_compact_json(*built) : "error: " + core_error_text(built.error());
}

// The outbound around the given stream settings and user.
std::string vless_outbound_text(std::string_view stream, std::string_view user, std::string_view address = "vpn.example.com",
                                unsigned port = 443) {
    return squeeze(fmt::format(R"({{"protocol":"vless","settings":{{"vnext":[{{"address":"{}","port":{},"users":[{}]}}]}},
                                    "streamSettings":{},"tag":"proxy"}})",
                               address, port, user, stream));
}

constexpr std::string_view kUser = R"({"encryption":"none","id":"u"})";
constexpr std::string_view kFullUser = R"({"encryption":"none","flow":"xtls-rprx-vision","id":"u-1"})";
constexpr std::string_view kTls =
    R"("tlsSettings":{"allowInsecure":true,"alpn":["h2","http/1.1"],"fingerprint":"firefox","serverName":"sni.example"})";
constexpr std::string_view kReality =
    R"("realitySettings":{"fingerprint":"firefox","publicKey":"PBK","serverName":"sni.example","shortId":"ab","spiderX":""})";

TEST(XrayVlessOutbound, EveryTransportWithEverySecurity) {
    struct Case {
        Transport transport;
        Security security;
        std::string stream;
    };
    const std::string ws = R"("wsSettings":{"headers":{"Host":"h.example"},"path":"/p"})";
    const std::string grpc = R"("grpcSettings":{"serviceName":"svc"})";
    const std::string http = R"("httpSettings":{"host":["h.example"],"path":"/p"})";
    const std::string xhttp = R"("xhttpSettings":{"host":"h.example","path":"/p"})";
    const Case cases[] = {
        {Transport::tcp, Security::none, R"({"network":"tcp","security":"none"})"},
        {Transport::tcp, Security::tls, fmt::format(R"({{"network":"tcp","security":"tls",{}}})", kTls)},
        {Transport::tcp, Security::reality, fmt::format(R"({{"network":"tcp",{},"security":"reality"}})", kReality)},
        {Transport::ws, Security::none, fmt::format(R"({{"network":"ws","security":"none",{}}})", ws)},
        {Transport::ws, Security::tls, fmt::format(R"({{"network":"ws","security":"tls",{},{}}})", kTls, ws)},
        {Transport::ws, Security::reality, fmt::format(R"({{"network":"ws",{},"security":"reality",{}}})", kReality, ws)},
        {Transport::grpc, Security::none, fmt::format(R"({{{},"network":"grpc","security":"none"}})", grpc)},
        {Transport::grpc, Security::tls, fmt::format(R"({{{},"network":"grpc","security":"tls",{}}})", grpc, kTls)},
        {Transport::grpc, Security::reality, fmt::format(R"({{{},"network":"grpc",{},"security":"reality"}})", grpc, kReality)},
        {Transport::http, Security::none, fmt::format(R"({{{},"network":"http","security":"none"}})", http)},
        {Transport::http, Security::tls, fmt::format(R"({{{},"network":"http","security":"tls",{}}})", http, kTls)},
        {Transport::http, Security::reality, fmt::format(R"({{{},"network":"http",{},"security":"reality"}})", http, kReality)},
        {Transport::xhttp, Security::none, fmt::format(R"({{"network":"xhttp","security":"none",{}}})", xhttp)},
        {Transport::xhttp, Security::tls, fmt::format(R"({{"network":"xhttp","security":"tls",{},{}}})", kTls, xhttp)},
        {Transport::xhttp, Security::reality, fmt::format(R"({{"network":"xhttp",{},"security":"reality",{}}})", kReality, xhttp)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outbound_text(full_vless(c.transport, c.security)), vless_outbound_text(c.stream, kFullUser))
            << transport_text(c.transport) << "+" << security_text(c.security);
    }
}

TEST(XrayVlessOutbound, SparseAndEmptyFields) {
    auto bare = [](Transport t, Security s) { return make_vless("s", 1, "u", t, s); };
    struct Case {
        std::string_view what;
        Vless vless;
        std::string_view stream;
        std::string_view user = kUser;
    };
    Vless empty_flow = bare(Transport::tcp, Security::none);
    empty_flow.flow = "";
    Vless reality_extras = bare(Transport::tcp, Security::reality);
    reality_extras.insecure = true;
    reality_extras.alpn = {"h2"};
    Vless none_with_tls_fields = bare(Transport::tcp, Security::none);
    none_with_tls_fields.sni = "x";
    none_with_tls_fields.fingerprint = "ios";
    none_with_tls_fields.alpn = {"h2"};
    none_with_tls_fields.insecure = true;
    none_with_tls_fields.public_key = "k";
    none_with_tls_fields.short_id = "i";
    Vless tls_empty_texts = bare(Transport::tcp, Security::tls);
    tls_empty_texts.sni = "";
    tls_empty_texts.fingerprint = "";
    Vless tcp_with_transport_fields = bare(Transport::tcp, Security::none);
    tcp_with_transport_fields.path = "/p";
    tcp_with_transport_fields.host = "h";
    tcp_with_transport_fields.service_name = "svc";
    Vless grpc_with_path = bare(Transport::grpc, Security::none);
    grpc_with_path.path = "/p";
    grpc_with_path.host = "h";
    auto with_host = [&](Transport t) {
        Vless v = bare(t, Security::none);
        v.host = "h";
        return v;
    };

    const Case cases[] = {
        {"no flow", bare(Transport::tcp, Security::none), R"({"network":"tcp","security":"none"})"},
        {"empty flow", empty_flow, R"({"network":"tcp","security":"none"})", R"({"encryption":"none","flow":"","id":"u"})"},
        {"tls with nothing set", bare(Transport::tcp, Security::tls),
         R"({"network":"tcp","security":"tls","tlsSettings":{"allowInsecure":false,"fingerprint":"chrome"}})"},
        {"tls with empty texts", tls_empty_texts,
         R"({"network":"tcp","security":"tls","tlsSettings":{"allowInsecure":false,"fingerprint":"","serverName":""}})"},
        {"reality ignores insecure and alpn", reality_extras,
         R"({"network":"tcp","realitySettings":{"fingerprint":"chrome","spiderX":""},"security":"reality"})"},
        {"none drops every tls field", none_with_tls_fields, R"({"network":"tcp","security":"none"})"},
        {"tcp drops every transport field", tcp_with_transport_fields, R"({"network":"tcp","security":"none"})"},
        {"ws with nothing set", bare(Transport::ws, Security::none), R"({"network":"ws","security":"none","wsSettings":{}})"},
        {"http with nothing set", bare(Transport::http, Security::none), R"({"httpSettings":{},"network":"http","security":"none"})"},
        {"xhttp with nothing set", bare(Transport::xhttp, Security::none),
         R"({"network":"xhttp","security":"none","xhttpSettings":{}})"},
        {"grpc without service name", bare(Transport::grpc, Security::none),
         R"({"grpcSettings":{"serviceName":""},"network":"grpc","security":"none"})"},
        {"grpc ignores path and host", grpc_with_path,
         R"({"grpcSettings":{"serviceName":""},"network":"grpc","security":"none"})"},
        {"ws host", with_host(Transport::ws), R"({"network":"ws","security":"none","wsSettings":{"headers":{"Host":"h"}}})"},
        {"http host", with_host(Transport::http), R"({"httpSettings":{"host":["h"]},"network":"http","security":"none"})"},
        {"xhttp host", with_host(Transport::xhttp), R"({"network":"xhttp","security":"none","xhttpSettings":{"host":"h"}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outbound_text(c.vless), vless_outbound_text(c.stream, c.user, "s", 1)) << c.what;
    }
}

TEST(XrayVlessOutbound, TakesTheTagGivenAndWritesFieldsUnchanged) {
    Vless v = make_vless("", 0, "");
    EXPECT_EQ(outbound_text(v, "out"),
              R"({"protocol":"vless","settings":{"vnext":[{"address":"","port":0,"users":[{"encryption":"none","id":""}]}]},)"
              R"("streamSettings":{"network":"tcp","security":"none"},"tag":"out"})");
}

TEST(XrayConfig, Hysteria2RequiresSingBox) {
    const Hysteria2 hy = make_hy("hy.example", 443, "pw");
    EXPECT_EQ(outbound_text(hy), "error: this profile requires the sing-box core");
    auto doc = xray_profile_config(make_profile("hy", hy), 10808);
    ASSERT_FALSE(doc);
    EXPECT_EQ(core_error_text(doc.error()), "this profile requires the sing-box core");
}

TEST(XrayConfig, WholeDocument) {
    Profile profile = make_profile("x", full_vless(Transport::xhttp, Security::reality));
    // Attachments are carried, never read.
    profile.noises = NoisesConfig{.noise_type = "rand", .delay = {1, 2}, .packet = {3, 4}, .count = 5};
    profile.raw_xray = Json{{"log", {{"loglevel", "debug"}}}};
    auto doc = xray_profile_config(profile, 2080);
    ASSERT_TRUE(doc) << core_error_text(doc.error());
    EXPECT_EQ(to_compact_json(*doc),
              squeeze(fmt::format(R"({{
        "inbounds":[{{"listen":"127.0.0.1","port":2080,"protocol":"socks","settings":{{"auth":"noauth","udp":true}},"tag":"socks-in"}}],
        "log":{{"loglevel":"warning"}},
        "outbounds":[{},{{"protocol":"freedom","tag":"direct"}}]
    }})",
                                  vless_outbound_text(fmt::format(R"({{"network":"xhttp",{},"security":"reality",
                                                                       "xhttpSettings":{{"host":"h.example","path":"/p"}}}})",
                                                                  kReality),
                                                      kFullUser))));
}

}  // namespace
}  // namespace tesmir::core
