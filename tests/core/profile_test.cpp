/*
 * Checks the JSON form of profiles: reading a document into a Profile with profile_from_json,
 * writing it back with profile_to_json or into a caller's buffer sized by profile_json_room, and
 * resetting it with clear_profile. The tests compare exact text, so they pin the writer's member
 * order, its escaping, how absent optional members come out as null, and the exact message the
 * reader gives for each kind of bad input. Profiles and outbounds are read in both object and
 * array forms. Smaller tests check the default TUN options with their JSON text, and the display
 * texts of core errors.
 */
#include "core/profile.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/tun_options.hpp"
#include "core/core_error.hpp"

namespace tesmir::core {
namespace {

// Parses test input that is meant to be valid JSON. A parse failure is recorded as a test failure
// that shows the text, and a default Json is returned so the test goes on and fails on its own
// checks instead of dereferencing an empty result.
Json parse(std::string_view text) {
    auto v = parse_json(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : Json();
}

// Reduces a whole read to one string: the reader's error message, or the marker <accepted> when
// the profile was read. A case that wrongly succeeds then shows up as a plain mismatch against its
// expected message.
std::string read_error(std::string_view text) {
    auto p = profile_from_json(parse(text));
    return p ? std::string("<accepted>") : p.error();
}

// Every member set, written exactly as profile_to_json writes it: a name with an escaped quote and
// newline, a bracketed IPv6 server, raw_xray with its nested keys already sorted, and both noises
// and fragment. The text is compared byte for byte, so the member order here must match the
// writer's order.
constexpr std::string_view kFullVless =
    R"({"name":"Дом \"1\"\n","outbound":{"kind":"vless","server":"[::1]","port":443,"uuid":"u-1","flow":"xtls-rprx-vision",)"
    R"("transport":"grpc","tls":"reality","sni":"a.example","fingerprint":"chrome","alpn":["h2","http/1.1"],"insecure":true,)"
    R"("public_key":"pk","short_id":"ab","path":"/p","host":"h.example","service_name":"svc"},)"
    R"("raw_xray":{"a":[3,{"x":2,"y":1}],"b":null},"noises":{"noise_type":"rand","delay":[1,2],"packet":[3,4],"count":5},)"
    R"("fragment":{"mode":"tlshello","interval":10,"length":[100,200],"packets":"1-3"}})";

// Checks both directions: reading the text and writing it back gives the same bytes.
TEST(ProfileJson, FullProfileRoundTripsInDeclarationOrder) {
    auto profile = profile_from_json(parse(kFullVless));
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(profile_to_json(*profile), kFullVless);
    // Reading the writer's own output again must give a profile equal to the first one, so nothing
    // is lost or changed by a second pass.
    auto again = profile_from_json(parse(profile_to_json(*profile)));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *profile);
}

// Every field set, texts that escape to six times their size included.
constexpr std::string_view kFullHysteria2 =
    R"({"name":"\u0001\u0002","outbound":{"kind":"hysteria2","server":"s\u0003","port":8443,"password":"p\u0004\u0005",)"
    R"("sni":"\u0006","insecure":true,"obfs_password":"\u0007"},"raw_xray":[1,"\u0011"],)"
    R"("noises":{"noise_type":"\u000e","delay":[4294967295,4294967295],"packet":[4294967295,4294967295],"count":4294967295},)"
    R"("fragment":{"mode":"\u000f","interval":4294967295,"length":[4294967295,4294967295],"packets":"\u0010"}})";

// Both write paths must give the same text for each full profile: profile_to_json, and
// write_profile_json into a buffer of exactly profile_json_room bytes.
TEST(ProfileJson, TheRoomHoldsTheWrittenTextAndClearingKeepsOnlyTheKind) {
    for (const std::string_view text : {kFullVless, kFullHysteria2}) {
        SCOPED_TRACE(text);
        auto profile = profile_from_json(parse(text));
        ASSERT_TRUE(profile) << profile.error();
        EXPECT_EQ(profile_to_json(*profile), text);
        // Exactly the room, so that a sanitizer sees a write beyond it.
        std::vector<char> room(profile_json_room(*profile));
        // write_profile_json returns one past the last byte written. The span from the buffer
        // start up to that pointer must be the whole expected text.
        const char* end = write_profile_json(*profile, room.data());
        EXPECT_EQ(std::string_view(room.data(), static_cast<std::size_t>(end - room.data())), text);

        // Clearing works on a copy and is compared with a default-built profile of the same
        // outbound kind. The test expects a cleared Vless profile to equal a plain default
        // Profile, so only the Hysteria2 case has to set the outbound on the fresh profile.
        Profile cleared = *profile;
        clear_profile(cleared);
        Profile fresh;
        if (std::holds_alternative<Hysteria2>(profile->outbound)) fresh.outbound = Hysteria2{};
        EXPECT_EQ(cleared, fresh);
    }
}

TEST(ProfileJson, AbsentMembersAreLeftOutAndAbsentTextsAreNull) {
    // Nulls for the optional members, an unknown member, and keys in any order.
    auto profile = profile_from_json(parse(
        R"({"remarks":"x","raw_xray":null,"noises":null,"fragment":null,"name":"n",)"
        R"("outbound":{"uuid":"u","kind":"vless","server":"s","port":0,"transport":"tcp","tls":"none","alpn":[],"insecure":false,"password":"p"}})"));
    // When written, every absent optional text of the outbound comes out as null, while the empty
    // alpn array and false stay as given. The unknown members remarks and password are dropped,
    // and the attachments that were null are left out of the output altogether.
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(profile_to_json(*profile),
              R"({"name":"n","outbound":{"kind":"vless","server":"s","port":0,"uuid":"u","flow":null,"transport":"tcp","tls":"none",)"
              R"("sni":null,"fingerprint":null,"alpn":[],"insecure":false,"public_key":null,"short_id":null,"path":null,"host":null,)"
              R"("service_name":null}})");

    // For Hysteria2 an empty password stays an empty string and does not become null. The absent
    // sni and obfs_password are written as null.
    auto hy = profile_from_json(parse(R"({"name":"h","outbound":{"kind":"hysteria2","server":"s","port":443,"password":"","insecure":true}})"));
    ASSERT_TRUE(hy) << hy.error();
    EXPECT_EQ(profile_to_json(*hy),
              R"({"name":"h","outbound":{"kind":"hysteria2","server":"s","port":443,"password":"","sni":null,"insecure":true,"obfs_password":null}})");
}

// A raw_xray value of any JSON type (string, number, boolean or array) must be kept and written
// back. The outbound here uses the array form, whose seven items follow the writer's order: kind,
// server, port, password, sni, insecure and obfs_password.
TEST(ProfileJson, RawXrayKeepsAnyValueWithSortedKeys) {
    for (std::string_view raw : {R"("text")", "12", "true", "[1,{\"b\":1,\"a\":2}]"}) {
        auto p = profile_from_json(parse(std::string(R"({"name":"n","outbound":["hysteria2","s",1,"p",null,false,null],"raw_xray":)") +
                                         std::string(raw) + "}"));
        ASSERT_TRUE(p) << raw << ": " << p.error();
        ASSERT_TRUE(p->raw_xray.has_value());
        std::string out = profile_to_json(*p);
        EXPECT_NE(out.find("\"raw_xray\":"), std::string::npos);
    }
    // Object keys inside raw_xray are sorted at every depth. The input order z{d,c},a comes out as
    // a,z{c,d}.
    auto p = profile_from_json(parse(R"({"name":"n","outbound":["hysteria2","s",1,"p",null,false,null],"raw_xray":{"z":{"d":1,"c":2},"a":0}})"));
    ASSERT_TRUE(p);
    EXPECT_EQ(profile_to_json(*p),
              R"({"name":"n","outbound":{"kind":"hysteria2","server":"s","port":1,"password":"p","sni":null,"insecure":false,)"
              R"("obfs_password":null},"raw_xray":{"a":0,"z":{"c":2,"d":1}}})");
}

// The profile itself may be an array of name, outbound, raw_xray, noises and fragment. Trailing
// items may be left off, and this leaves all three attachments empty.
TEST(ProfileJson, ArrayForms) {
    auto p = profile_from_json(parse(R"(["n",{"kind":"hysteria2","server":"s","port":1,"password":"p","insecure":false}])"));
    ASSERT_TRUE(p) << p.error();
    EXPECT_FALSE(p->raw_xray || p->noises || p->fragment);

    // In the full array form, the Vless array follows the writer's member order, and noises and
    // fragment are arrays as well. The fragment's third item [2,3] becomes its length pair.
    auto full = profile_from_json(parse(
        R"(["n",["vless","s",1,"u",null,"ws","tls",null,null,[],false,null,null,"/",null,null],null,["t",[1,2],[3,4],5],["m",1,[2,3],"p"]])"));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(std::get<Vless>(full->outbound).transport, Transport::ws);
    EXPECT_EQ(full->noises->count, 5u);
    EXPECT_EQ(full->fragment->length, (U32Pair{2, 3}));
}

// Each case feeds one malformed document and expects the reader's exact message. vless_head is an
// unfinished Vless outbound that each case completes with its own port, transport and tls, and hy
// is a whole valid Hysteria2 outbound member.
TEST(ProfileJson, ReaderMessages) {
    const std::string vless_head = R"({"name":"n","outbound":{"kind":"vless","server":"s","uuid":"u","alpn":[],"insecure":false,)";
    const std::string hy = R"("outbound":{"kind":"hysteria2","server":"s","port":1,"password":"p","insecure":false})";
    struct Case {
        std::string input;
        std::string message;
    };
    // The table shows several rules of the reader. A wrong JSON type is an "invalid type" error,
    // while a number outside the target width, such as 70000 or -1 for u16 or 4294967296 for u32,
    // is an "invalid value" error. The kind must be lower case. An empty outbound array reports a
    // missing kind. In array forms, too few items name the struct and the expected count, and too
    // many say "fewer elements".
    const Case cases[] = {
        {R"("x")", R"(invalid type: string "x", expected struct Profile)"},
        {"7", "invalid type: integer `7`, expected struct Profile"},
        {R"({"outbound":null,"name":"n"})", "invalid type: null, expected internally tagged enum ProxyOutbound"},
        {R"({"name":"n"})", "missing field `outbound`"},
        {"{" + hy + "}", "missing field `name`"},
        {R"({"name":1,)" + hy + "}", "invalid type: integer `1`, expected a string"},
        {R"({"name":"n","outbound":{"server":"s"}})", "missing field `kind`"},
        {R"({"name":"n","outbound":{"kind":"VLESS"}})", "unknown variant `VLESS`, expected `vless` or `hysteria2`"},
        {R"({"name":"n","outbound":{"kind":3}})", "invalid type: integer `3`, expected variant identifier"},
        {R"({"name":"n","outbound":[]})", "missing field `kind`"},
        {R"({"name":"n","outbound":true})", "invalid type: boolean `true`, expected internally tagged enum ProxyOutbound"},
        {vless_head + R"("port":443,"transport":"h2","tls":"none"}})",
         "unknown variant `h2`, expected one of `tcp`, `ws`, `grpc`, `http`, `xhttp`"},
        {vless_head + R"("port":443,"transport":"tcp","tls":"xtls"}})",
         "unknown variant `xtls`, expected one of `none`, `tls`, `reality`"},
        {vless_head + R"("port":443,"transport":5,"tls":"none"}})", "invalid type: integer `5`, expected string or map"},
        {vless_head + R"("port":443.0,"transport":"tcp","tls":"none"}})", "invalid type: floating point `443.0`, expected u16"},
        {vless_head + R"("port":"443","transport":"tcp","tls":"none"}})", R"(invalid type: string "443", expected u16)"},
        {vless_head + R"("port":70000,"transport":"tcp","tls":"none"}})", "invalid value: integer `70000`, expected u16"},
        {vless_head + R"("port":-1,"transport":"tcp","tls":"none"}})", "invalid value: integer `-1`, expected u16"},
        {vless_head + R"("transport":"tcp","tls":"none"}})", "missing field `port`"},
        {R"({"name":"n","outbound":{"kind":"vless","server":"s","uuid":"u","port":1,"transport":"tcp","tls":"none","insecure":false}})",
         "missing field `alpn`"},
        {R"({"name":"n","outbound":{"kind":"vless","server":"s","uuid":"u","port":1,"transport":"tcp","tls":"none","alpn":[]}})",
         "missing field `insecure`"},
        {R"({"name":"n","outbound":{"kind":"vless","server":"s","uuid":"u","port":1,"transport":"tcp","tls":"none","alpn":"h2","insecure":1}})",
         R"(invalid type: string "h2", expected a sequence)"},
        {R"({"name":"n","outbound":{"kind":"hysteria2","server":"s","port":1,"password":"p","insecure":"yes"}})",
         R"(invalid type: string "yes", expected a boolean)"},
        {R"({"name":"n",)" + hy + R"(,"noises":{"noise_type":"t","delay":[1],"packet":[1,2],"count":1}})",
         "invalid length 1, expected a tuple of size 2"},
        {R"({"name":"n",)" + hy + R"(,"noises":{"noise_type":"t","delay":[1,2,3],"packet":[1,2],"count":1}})",
         "invalid length 3, expected fewer elements in array"},
        {R"({"name":"n",)" + hy + R"(,"noises":{"noise_type":"t","delay":[1,2],"packet":[1,2],"count":4294967296}})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"name":"n",)" + hy + R"(,"noises":{"noise_type":"t","delay":[1,2],"packet":[1,2]}})", "missing field `count`"},
        {R"({"name":"n",)" + hy + R"(,"noises":"x"})", R"(invalid type: string "x", expected struct NoisesConfig)"},
        {R"({"name":"n",)" + hy + R"(,"fragment":{"interval":1,"length":[1,2],"packets":"p"}})", "missing field `mode`"},
        {R"({"name":"n",)" + hy + R"(,"fragment":["m",1,[1,2]]})", "invalid length 3, expected struct FragmentConfig with 4 elements"},
        {R"({"name":"n",)" + hy + R"(,"fragment":["m",1,[1,2],"p",5]})", "invalid length 5, expected fewer elements in array"},
        {R"(["n"])", "invalid length 1, expected struct Profile with 5 elements"},
        {R"(["n",["hysteria2","s",1,"p",null,false,null],null,null,null,null])", "invalid length 6, expected fewer elements in array"},
        {R"(["n",["hysteria2","s",1,"p",null,false]])", "invalid length 5, expected struct Hysteria2 with 6 elements"},
        {R"(["n",["hysteria2","s",1,"p",null,false,null,1]])", "invalid length 7, expected 6 elements in sequence"},
        // Members are read in sorted key order: `alpn` is met before `port`.
        {R"({"name":"n","outbound":{"kind":"vless","server":"s","uuid":"u","port":-5,"transport":"tcp","tls":"none","alpn":3,"insecure":false}})",
         "invalid type: integer `3`, expected a sequence"},
    };
    // The input is printed with a mismatch so that the failing row can be found.
    for (const auto& c : cases) EXPECT_EQ(read_error(c.input), c.message) << c.input;
}

// As well as a plain string, transport and tls accept an object whose single key is the variant
// name, here with a null value.
TEST(ProfileJson, TransportAndSecurityAcceptTheOneMemberObjectForm) {
    auto p = profile_from_json(parse(
        R"({"name":"n","outbound":{"kind":"vless","server":"s","uuid":"u","port":1,"transport":{"xhttp":null},"tls":{"reality":null},"alpn":[],"insecure":false}})"));
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(std::get<Vless>(p->outbound).transport, Transport::xhttp);
    EXPECT_EQ(std::get<Vless>(p->outbound).tls, Security::reality);
}

// Comparing two calls shows the defaults come out equal each time. The JSON text pins both the
// values and the order in which the members are written.
TEST(TunOptions, DefaultsAndTheirJsonForm) {
    EXPECT_EQ(default_tun_options(), default_tun_options());
    std::string out;
    tun_options_to_json(default_tun_options(), out);
    EXPECT_EQ(out, R"({"tun_address":"172.19.0.1/30","stack":"gvisor","strict_route":false,"mtu":9000,"interface_name":"tesmir",)"
                   R"("dns_remote":"https://1.1.1.1/dns-query","dns_direct":"77.88.8.8"})");
}

// Most error kinds put a fixed prefix before their text, and an empty scheme still gets that
// prefix. RequiresCore puts the core name inside a sentence, and UrlError shows its text
// unchanged.
TEST(CoreErrorText, DisplayTexts) {
    EXPECT_EQ(core_error_text(UnsupportedScheme{""}), "unsupported link scheme: ");
    EXPECT_EQ(core_error_text(MalformedLink{"vless: missing uuid"}), "malformed link: vless: missing uuid");
    EXPECT_EQ(core_error_text(RequiresCore{"sing-box"}), "this profile requires the sing-box core");
    EXPECT_EQ(core_error_text(RequiresCore{"xray"}), "this profile requires the xray core");
    EXPECT_EQ(core_error_text(UrlError{"empty host"}), "empty host");
}

}  // namespace
}  // namespace tesmir::core
