/*
 * Tests debug_plan, which turns a profile argument into the engine config files it would write, as
 * one JSON answer. Expected texts come from fixture files under TESMIR_FIXTURES_DIR/plan,
 * re-serialised compactly so they match the command's compact output whatever the fixture's
 * layout. The cases cover a two-engine plan, a single-engine plan, and failures from bad arguments
 * or a raw config that is not an object.
 */
#include "src/commands/debug_plan.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace tesmir::app {
namespace {

using core::Json;

// Binary mode keeps the stored bytes as they are; a missing file flags a failure and yields an
// empty string.
std::string fixture(std::string_view name) {
    std::ifstream in(std::string(TESMIR_FIXTURES_DIR) + "/plan/" + std::string(name), std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Parsing and printing compactly turns a pretty-printed fixture into the same byte form debug_plan
// emits; an unparsable fixture gives an empty string.
std::string compact_fixture(std::string_view name) {
    auto parsed = core::parse_json(fixture(name));
    EXPECT_TRUE(parsed) << name;
    return parsed ? core::to_compact_json(*parsed) : std::string();
}

// Unparsable args fall back to an empty object, which debug_plan rejects for lacking profile.
std::expected<std::string, std::string> run(std::string_view args) {
    auto parsed = core::parse_json(args);
    EXPECT_TRUE(parsed) << args;
    return debug_plan(parsed ? *parsed : Json::object());
}

// The files list follows start order: xray.json comes before sing-box.json, and the engine field
// joins both names in that order.
TEST(DebugPlan, XhttpRealityAnswersBothFilesInStartOrder) {
    auto r = run(R"({"profile":)" + fixture("xhttp_reality.profile.json") + "}");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, R"({"engine":"xray+sing-box","files":[{"file_name":"xray.json","engine":"xray","config":)" +
                      compact_fixture("xhttp_reality.xray.json") +
                      R"(},{"file_name":"sing-box.json","engine":"sing-box","config":)" +
                      compact_fixture("socks_front.sing-box.json") + "}]}");
}

TEST(DebugPlan, SingBoxAloneAnswersOneFile) {
    // Here the profile is given in array form: the name, then an outbound array whose fields
    // follow the object form's key order. It yields one file whose config holds a TUN inbound,
    // proxy and direct outbounds, and a rule routing private addresses direct.
    auto r = run(R"({"profile":["hy",["hysteria2","203.0.113.7",443,"pw",null,false,null]]})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r,
              R"({"engine":"sing-box","files":[{"file_name":"sing-box.json","engine":"sing-box","config":{)"
              R"("dns":{"final":"remote","rules":[],"servers":[{"address":"https://1.1.1.1/dns-query","detour":"proxy","tag":"remote"},)"
              R"({"address":"77.88.8.8","detour":"direct","tag":"local"}],"strategy":"prefer_ipv4"},)"
              R"("inbounds":[{"address":["172.19.0.1/30"],"auto_route":true,"interface_name":"tesmir","mtu":9000,"stack":"gvisor",)"
              R"("strict_route":false,"tag":"tun-in","type":"tun"}],"log":{"level":"info","timestamp":true},)"
              R"("outbounds":[{"password":"pw","server":"203.0.113.7","server_port":443,"tag":"proxy","tls":{"enabled":true},)"
              R"("type":"hysteria2"},{"tag":"direct","type":"direct"}],"route":{"auto_detect_interface":true,"final":"proxy",)"
              R"("rules":[{"action":"sniff"},{"action":"hijack-dns","protocol":"dns"},{"ip_is_private":true,"outbound":"direct"}]}}}]})");
}

// Args that are not an object, or that lack profile, report the missing key. A third array element
// is a raw config that must be a JSON object, and its error carries no argument prefix.
TEST(DebugPlan, Failures) {
    struct Case {
        std::string_view args;
        std::string_view error;
    };
    const Case cases[] = {
        {"{}", "invalid args `profile` for command `debug:plan`: command debug:plan missing required key profile"},
        {"[]", "invalid args `profile` for command `debug:plan`: command debug:plan missing required key profile"},
        {R"({"profile":null})", "invalid args `profile` for command `debug:plan`: invalid type: null, expected struct Profile"},
        {R"({"profile":{"name":"x"}})", "invalid args `profile` for command `debug:plan`: missing field `outbound`"},
        {R"({"profile":["x",["hysteria2","h",443,"pw",null,false,null],"raw"]})",
         "raw Xray configuration is not a JSON object (it is a string)"},
        {R"({"profile":["x",["hysteria2","h",443,"pw",null,false,null],[{"inbounds":[]}]]})",
         "raw Xray configuration is not a JSON object (it is an array)"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        ASSERT_FALSE(r) << c.args;
        EXPECT_EQ(r.error(), c.error) << c.args;
    }
}

}  // namespace
}  // namespace tesmir::app
