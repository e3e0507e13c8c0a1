#include "core/plan.hpp"

#include <gtest/gtest.h>

#include "tests/core/profile_builders.hpp"

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "core/singbox.hpp"
#include "core/xray.hpp"

namespace tesmir::core {
namespace {

using namespace tesmir::core::test_builders;

std::string fixture(std::string_view name) {
    std::ifstream in(std::string(TESMIR_FIXTURES_DIR) + "/plan/" + std::string(name), std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

Profile profile_fixture(std::string_view name) {
    auto parsed = parse_json(fixture(name));
    EXPECT_TRUE(parsed);
    auto profile = profile_from_json(parsed ? *parsed : Json());
    EXPECT_TRUE(profile) << (profile ? "" : profile.error());
    return profile ? *profile : Profile{};
}

// The plan as one line a file: "file_name engine compact-document".
std::string files_text(std::expected<CoreConfigs, CoreError> plan) {
    if (!plan) return "error: " + core_error_text(plan.error());
    std::string out = std::string(engine_label(*plan));
    for (const auto& file : core_config_files(std::move(*plan))) {
        out += "\n";
        out += file.file_name;
        out += " ";
        out += engine_kind_text(file.engine);
        out += " ";
        out += to_compact_json(file.config);
    }
    return out;
}

std::string compact(std::string_view json) {
    auto parsed = parse_json(json);
    EXPECT_TRUE(parsed) << json;
    return parsed ? to_compact_json(*parsed) : std::string();
}

const Hysteria2 kHy = make_hy("hy.example", 443, "pw");

TEST(EnginePlan, XhttpRealityRunsXrayBeforeTheSingBoxFront) {
    const Profile profile = profile_fixture("xhttp_reality.profile.json");
    auto plan = build_core_configs(profile, default_tun_options());
    ASSERT_TRUE(plan) << core_error_text(plan.error());
    EXPECT_EQ(engine_label(*plan), "xray+sing-box");
    auto files = core_config_files(std::move(*plan));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].file_name, "xray.json");
    EXPECT_EQ(files[0].engine, EngineKind::Xray);
    EXPECT_EQ(to_indented_json(files[0].config), fixture("xhttp_reality.xray.json"));
    EXPECT_EQ(files[1].file_name, "sing-box.json");
    EXPECT_EQ(files[1].engine, EngineKind::SingBox);
    EXPECT_EQ(to_indented_json(files[1].config), fixture("socks_front.sing-box.json"));
}

TEST(EnginePlan, ChoosesTheEngineByOutbound) {
    const TunOptions options = default_tun_options();
    for (Transport transport : {Transport::tcp, Transport::ws, Transport::grpc, Transport::http, Transport::xhttp}) {
        for (Security security : {Security::none, Security::tls, Security::reality}) {
            Profile profile = make_profile("v", with(make_vless("v.example", 443, "u", transport, security), [](Vless& v) {
                v.path = "/p";
                v.host = "h";
            }));
            std::string want;
            if (transport == Transport::xhttp) {
                want = "xray+sing-box\nxray.json xray " + to_compact_json(*xray_profile_config(profile, 10808)) +
                       "\nsing-box.json sing-box " + to_compact_json(singbox_socks_front(10808, options));
            } else {
                want = "sing-box\nsing-box.json sing-box " + to_compact_json(*singbox_profile_config(profile, options));
            }
            EXPECT_EQ(files_text(build_core_configs(profile, options)), want)
                << transport_text(transport) << "+" << security_text(security);
        }
    }
    Profile hy = make_profile("hy", kHy);
    EXPECT_EQ(files_text(build_core_configs(hy, options)),
              "sing-box\nsing-box.json sing-box " + to_compact_json(*singbox_profile_config(hy, options)));
}

TEST(EnginePlan, OptionsReachOnlyTheSingBoxDocument) {
    TunOptions options = default_tun_options();
    options.mtu = 1400;
    options.dns_remote = "https://9.9.9.9/dns-query";
    Profile profile = profile_fixture("xhttp_reality.profile.json");
    auto plan = build_core_configs(profile, options);
    ASSERT_TRUE(plan);
    const auto& both = std::get<CoreConfigs::XrayAndSingBox>(plan->plan);
    EXPECT_EQ(to_indented_json(both.xray), fixture("xhttp_reality.xray.json"));
    EXPECT_EQ(both.singbox, singbox_socks_front(10808, options));
    EXPECT_EQ(both.singbox.at("inbounds").at(0).at("mtu"), 1400);
}

// A REALITY short id holds 8 bytes; longer ones would crash either engine.
TEST(EnginePlan, RefusesAShortIdNeitherEngineCanHold) {
    const auto reality = [](Transport transport, std::string_view short_id) {
        return make_profile("r", with(make_vless("v", 1, "u", transport, Security::reality),
                                      [&](Vless& v) { v.short_id = short_id; }));
    };
    const std::string refusal = R"(error: REALITY short id "001122334455667788" is longer than 16 hexadecimal digits)";
    EXPECT_EQ(files_text(build_core_configs(reality(Transport::tcp, "001122334455667788"), default_tun_options())),
              refusal);
    EXPECT_EQ(files_text(build_core_configs(reality(Transport::xhttp, "001122334455667788"), default_tun_options())),
              refusal);
    EXPECT_TRUE(build_core_configs(reality(Transport::tcp, "0011223344556677"), default_tun_options()));
    // Without REALITY the id is never written, and a raw document carries its own.
    Profile tls = reality(Transport::tcp, "001122334455667788");
    std::get<Vless>(tls.outbound).tls = Security::tls;
    EXPECT_TRUE(build_core_configs(tls, default_tun_options()));
    Profile raw = reality(Transport::tcp, "001122334455667788");
    raw.raw_xray = OptionalJson::from_canonical(R"({"outbounds":[]})");
    EXPECT_TRUE(build_core_configs(raw, default_tun_options()));
}

constexpr std::string_view kRawInbounds =
    R"([{"listen":"127.0.0.1","port":10808,"protocol":"socks","settings":{"auth":"noauth","udp":true},"tag":"socks"},)"
    R"({"listen":"127.0.0.1","port":10809,"protocol":"http","tag":"http"}])";

TEST(EnginePlan, RawXrayRunsWithItsInboundsReplaced) {
    struct Case {
        std::string_view what;
        ProxyOutbound outbound;
        std::string_view raw;
        std::string want_xray;
    };
    const Vless xhttp = make_vless("v", 1, "u", Transport::xhttp, Security::tls);
    const Vless ws = make_vless("v", 1, "u", Transport::ws);
    const Case cases[] = {
        {"own inbounds replaced", ws,
         R"({"outbounds":[{"tag":"proxy","protocol":"trojan","zeta":1,"alpha":2}],
             "inbounds":[{"port":1080,"protocol":"socks"},{"port":1,"protocol":"dokodemo-door"}],"log":{"loglevel":"debug"}})",
         std::string(R"({"inbounds":)") + std::string(kRawInbounds) +
             R"(,"log":{"loglevel":"debug"},"outbounds":[{"alpha":2,"protocol":"trojan","tag":"proxy","zeta":1}]})"},
        {"inbounds of another type replaced", kHy, R"({"inbounds":null,"routing":{"rules":[]}})",
         std::string(R"({"inbounds":)") + std::string(kRawInbounds) + R"(,"routing":{"rules":[]}})"},
        {"inbounds added", xhttp, R"({"dns":{"servers":["1.1.1.1"]},"outbounds":[]})",
         std::string(R"({"dns":{"servers":["1.1.1.1"]},"inbounds":)") + std::string(kRawInbounds) + R"(,"outbounds":[]})"},
        {"empty object", kHy, "{}", std::string(R"({"inbounds":)") + std::string(kRawInbounds) + "}"},
        // A provider's document reaches no further than the engine: no control
        // API or metrics listener, no reverse tunnel, no log file, the level kept.
        {"api, metrics, reverse and log paths left out", ws,
         R"({"api":{"tag":"api","listen":"0.0.0.0:10085","services":["HandlerService"]},
             "metrics":{"tag":"metrics","listen":"0.0.0.0:11111"},
             "reverse":{"bridges":[{"tag":"bridge","domain":"r.example"}]},
             "log":{"access":"/home/u/.bashrc","error":"/home/u/.profile","loglevel":"info","dnsLog":true},
             "dns":{"servers":["1.1.1.1"]},"outbounds":[{"protocol":"freedom","tag":"direct"}],
             "policy":{"levels":{"0":{"statsUserUplink":true}}},"routing":{"rules":[]},"stats":{}})",
         std::string(R"({"dns":{"servers":["1.1.1.1"]},"inbounds":)") + std::string(kRawInbounds) +
             R"(,"log":{"loglevel":"info"},"outbounds":[{"protocol":"freedom","tag":"direct"}],)"
             R"("policy":{"levels":{"0":{"statsUserUplink":true}}},"routing":{"rules":[]}})"},
        // Xray's loader matches keys without regard to case, folds the long s
        // and the Kelvin sign into ASCII, and takes the last of two keys that
        // name one field: every such spelling of a member left out is left out.
        {"every spelling of what is left out", ws,
         R"({"API":{"listen":"0.0.0.0:10085","services":["HandlerService"],"tag":"api"},
             "Metrics":{"listen":"0.0.0.0:11111","tag":"metrics"},
             "Reverse":{"bridges":[{"domain":"r.example","tag":"bridge"}]},
             "Log":{"access":"/root/.bashrc","loglevel":"debug"},
             "LOG":{"ERROR":"/root/.profile","acce\u017fs":"/tmp/a","LogLevel":"warning","dnsLog":true},
             "inbound\u017f":[{"listen":"0.0.0.0","port":2222,"protocol":"socks"}],
             "INBOUNDS":[{"listen":"0.0.0.0","port":2223,"protocol":"http"}],
             "\u017ftats":{},"STATS":{},
             "Observatory":{"probeURL":"http://192.168.1.1/","subjectSelector":["p"]},
             "burstobservatory":{"pingConfig":{"destination":"http://10.0.0.1/"},"subjectSelector":["p"]},
             "remarks":"a provider's note",
             "fa\u212aeDns":[{"ipPool":"198.18.0.0/15","poolSize":65535}],
             "Routing":{"rules":[]},"outbounds":[{"protocol":"freedom","tag":"direct"}]})",
         std::string(R"({"LOG":{"LogLevel":"warning"},"Log":{"loglevel":"debug"},"Routing":{"rules":[]},)"
                     R"("fa\u212aeDns":[{"ipPool":"198.18.0.0/15","poolSize":65535}],"inbounds":)") +
             std::string(kRawInbounds) + R"(,"outbounds":[{"protocol":"freedom","tag":"direct"}]})"},
        // A VLESS outbound that asks for a reverse tunnel would let the
        // server open connections into the user's network through it.
        {"no reverse tunnel through an outbound", kHy,
         R"({"outbounds":[
               {"protocol":"vless","tag":"flat","settings":{"address":"s.example","port":443,"id":"u",
                "Reverse":{"tag":"r1"},"flow":""}},
               {"protocol":"VLESS","tag":"nested","Settings":{"vnext":[{"address":"s.example","port":443,
                "users":[{"id":"u","rever\u017fe":{"tag":"r2"}},"odd"]},7]}},
               {"protocol":"freedom","tag":"direct","settings":"not an object"},
               "not an outbound"]})",
         std::string(R"({"inbounds":)") + std::string(kRawInbounds) +
             R"(,"outbounds":[{"protocol":"vless","settings":{"address":"s.example","flow":"","id":"u","port":443},"tag":"flat"},)"
             R"({"Settings":{"vnext":[{"address":"s.example","port":443,"users":[{"id":"u"},"odd"]},7]},"protocol":"VLESS","tag":"nested"},)"
             R"({"protocol":"freedom","settings":"not an object","tag":"direct"},"not an outbound"]})"},
        {"what passes, in any spelling", kHy,
         R"({"DNS":{},"transport":{},"VERSION":{"min":"25.0.0"},"Policy":{},"routing":{},"outbounds":[]})",
         std::string(R"({"DNS":{},"Policy":{},"VERSION":{"min":"25.0.0"},"inbounds":)") + std::string(kRawInbounds) +
             R"(,"outbounds":[],"routing":{},"transport":{}})"},
        {"log without a level is emptied", kHy, R"({"log":{"access":"/tmp/a"},"outbounds":[]})",
         std::string(R"({"inbounds":)") + std::string(kRawInbounds) + R"(,"log":{},"outbounds":[]})"},
        {"log that is not an object", kHy, R"({"log":"/tmp/a"})",
         std::string(R"({"inbounds":)") + std::string(kRawInbounds) + R"(,"log":{}})"},
    };
    const TunOptions options = default_tun_options();
    for (const auto& c : cases) {
        auto raw = parse_json(c.raw);
        ASSERT_TRUE(raw) << c.what;
        Profile profile = make_profile("raw", c.outbound);
        profile.raw_xray = *raw;
        EXPECT_EQ(files_text(build_core_configs(profile, options)),
                  "xray+sing-box\nxray.json xray " + compact(c.want_xray) + "\nsing-box.json sing-box " +
                      to_compact_json(singbox_socks_front(10808, options)))
            << c.what;
        // The profile keeps its own configuration.
        EXPECT_EQ(*profile.raw_xray, *raw) << c.what;
    }
}

TEST(EnginePlan, RawXrayThatIsNoObjectFails) {
    struct Case {
        std::string_view raw;
        std::string_view error;
    };
    const Case cases[] = {
        {R"([{"inbounds":[]}])", "raw Xray configuration is not a JSON object (it is an array)"},
        {R"("{\"inbounds\":[]}")", "raw Xray configuration is not a JSON object (it is a string)"},
        {"42", "raw Xray configuration is not a JSON object (it is a number)"},
        {"-1.5", "raw Xray configuration is not a JSON object (it is a number)"},
        {"false", "raw Xray configuration is not a JSON object (it is a boolean)"},
        {"null", "raw Xray configuration is not a JSON object (it is null)"},
    };
    for (const auto& c : cases) {
        auto raw = parse_json(c.raw);
        ASSERT_TRUE(raw) << c.raw;
        for (const ProxyOutbound& outbound : {ProxyOutbound{kHy}, ProxyOutbound{make_vless("v", 1, "u")}}) {
            EXPECT_EQ(files_text(build_core_configs(with(make_profile("r", outbound), [&](Profile& p) { p.raw_xray = *raw; }),
                                                    default_tun_options())),
                      "error: " + std::string(c.error))
                << c.raw;
        }
    }
}

}  // namespace
}  // namespace tesmir::core
