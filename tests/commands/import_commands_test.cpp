/*
 * Tests parse_sub_cmd and import_subscription_cmd, called directly through a function pointer with
 * an empty CommandContext. parse_sub answers the parsed servers together with usage read from the
 * userinfo text. import_subscription answers only the server list and leaves userinfo unread. One
 * test checks import_subscription's output, for bodies of very different sizes and formats,
 * against core::parse_subscription serialised with profile_to_json. The last test checks the exact
 * argument error texts.
 */
#include "src/commands/import_commands.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/subscription.hpp"

namespace tesmir::app {
namespace {

using core::Json;

using Command = InvokeResult (*)(CommandContext&, const Json&);

// One helper drives either command; unparsable args fall back to an empty object.
InvokeResult run(Command command, std::string_view args) {
    CommandContext context;
    auto parsed = core::parse_json(args);
    EXPECT_TRUE(parsed) << args;
    return command(context, parsed ? *parsed : Json::object());
}

// "vless://a@one.example:1#One\nhy2://pw@two.example#Two\nvless://c@[::1]:3#Three\n" in Base64.
constexpr std::string_view kThreeLinks =
    "dmxlc3M6Ly9hQG9uZS5leGFtcGxlOjEjT25lCmh5MjovL3B3QHR3by5leGFtcGxlI1R3bwp2bGVzczovL2NAWzo6MV06MyNUaHJlZQo=";

// The expected serialisation of the three links in body order; the vless entries carry default
// fields such as tcp transport, no TLS and an empty alpn, and the hy2 entry gets port 443.
constexpr std::string_view kThreeProfiles =
    R"([{"name":"One","outbound":{"kind":"vless","server":"one.example","port":1,"uuid":"a","flow":null,)"
    R"("transport":"tcp","tls":"none","sni":null,"fingerprint":null,"alpn":[],"insecure":false,"public_key":null,)"
    R"("short_id":null,"path":null,"host":null,"service_name":null}},)"
    R"({"name":"Two","outbound":{"kind":"hysteria2","server":"two.example","port":443,"password":"pw","sni":null,)"
    R"("insecure":false,"obfs_password":null}},)"
    R"({"name":"Three","outbound":{"kind":"vless","server":"[::1]","port":3,"uuid":"c","flow":null,)"
    R"("transport":"tcp","tls":"none","sni":null,"fingerprint":null,"alpn":[],"insecure":false,"public_key":null,)"
    R"("short_id":null,"path":null,"host":null,"service_name":null}}])";

// Usage sums upload and download into used, here 1 + 2 = 3, takes total=10 as total, and leaves
// expire null because that key is absent.
TEST(ParseSub, Base64BodyAndUsage) {
    const std::string args = R"({"body":")" + std::string(kThreeLinks) +
                             R"(","userinfo":"upload=1; download=2; total=10","format":"base64"})";
    auto r = run(parse_sub_cmd, args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, R"({"servers":)" + std::string(kThreeProfiles) + R"(,"userinfo":{"used":3,"total":10,"expire":null}})");
}

// A userinfo that is missing, null, empty or only white space, ASCII or Unicode, gives null usage.
// Any other text gives an object, with unknown keys adding nothing. The last case shows an unknown
// format value does not stop expire being read.
TEST(ParseSub, UserinfoPresence) {
    struct Case {
        std::string_view args;
        std::string_view userinfo;
    };
    const Case cases[] = {
        {R"({"body":""})", "null"},
        {R"({"body":"","userinfo":null})", "null"},
        {R"({"body":"","userinfo":""})", "null"},
        {R"({"body":"","userinfo":" \t\u00a0\u3000"})", "null"},
        {R"({"body":"","userinfo":"junk"})", R"({"used":0,"total":null,"expire":null})"},
        // Parsed as received: the blanks before the first key go the way trimming takes them.
        {R"({"body":"","userinfo":"  upload=5;\u00a0download=1 "})", R"({"used":6,"total":null,"expire":null})"},
        {R"({"body":"","userinfo":"expire=1700000000","format":"x"})", R"({"used":0,"total":null,"expire":1700000000})"},
    };
    for (const auto& c : cases) {
        auto r = run(parse_sub_cmd, c.args);
        ASSERT_TRUE(r) << c.args << " " << r.error();
        EXPECT_EQ(*r, R"({"servers":[],"userinfo":)" + std::string(c.userinfo) + "}") << c.args;
    }
}

// import_subscription does not read userinfo, so an integer there is no error; a body with no
// links answers an empty list.
TEST(ImportSubscription, AnswersTheList) {
    auto r = run(import_subscription_cmd, R"({"body":")" + std::string(kThreeLinks) + R"(","userinfo":5})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, kThreeProfiles);

    r = run(import_subscription_cmd, R"({"body":"nothing here\r\n"})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "[]");
}

// The answer is written as the profiles are read, into room judged as it
// goes: whatever the body and however its yield changes along it, the answer
// is the list parse_subscription returns, written out.
TEST(ImportSubscription, AnswerIsTheListParseSubscriptionReturns) {
    // Each of the 3000 links differs only by a number appended to its name. junk_then_links opens
    // with a 200000-byte line of # and keeps only the 1500 even-numbered links. documents becomes
    // a JSON array of 3000 copies of one document.
    const std::string link = "vless://6a7c1f0e-58b2-4d0c@nl.example.net:443?security=tls&sni=a.example#N%20";
    const std::string doc = R"({"remarks":"X","outbounds":[{"protocol":"hy2","settings":{"address":"h.example"}}]})";
    std::string links;
    std::string junk_then_links(200000, '#');
    junk_then_links += '\n';
    std::string documents = "[";
    for (int i = 0; i < 3000; ++i) {
        links += link + std::to_string(i) + "\n";
        if (i % 2 == 0) junk_then_links += link + std::to_string(i) + "\n";
        documents += (i != 0 ? "," : "") + doc;
    }
    // Bodies cover empty text, plain links, a long junk line, a JSON array, that array followed by
    // a link, and YAML-style proxies.
    const std::string bodies[] = {
        "",
        links,
        junk_then_links,
        documents + "]",
        // Documents read and handed over, then taken back: the text is no
        // JSON document after all, and its one link is what counts.
        documents + "]\n" + link,
        "proxies:\n- name: A\n  type: hy2\n  server: a.example\n  port: 1\n  password: p\n",
    };
    // The expected text is built separately, from profile_to_json output joined with commas, so
    // any difference in count, order or encoding fails the check.
    for (const auto& body : bodies) {
        Json args = Json::object();
        args["body"] = body;
        CommandContext context;
        const auto answer = import_subscription_cmd(context, args);
        ASSERT_TRUE(answer) << answer.error();
        std::string want = "[";
        for (const auto& profile : core::parse_subscription(body)) {
            // A size above 1 means a profile already follows the opening bracket, so commas go
            // only between entries.
            if (want.size() > 1) want += ',';
            core::profile_to_json(profile, want);
        }
        want += ']';
        EXPECT_EQ(*answer, want) << body.substr(0, 80);
    }
}

// Body is checked before userinfo, so a missing body is reported even when userinfo is also bad;
// wrong types are named integer, boolean, null, sequence or map.
TEST(ImportCommands, ArgumentErrors) {
    struct Case {
        Command command;
        std::string_view args;
        std::string_view error;
    };
    const Case cases[] = {
        {parse_sub_cmd, "{}", "invalid args `body` for command `parse_sub`: command parse_sub missing required key body"},
        {parse_sub_cmd, R"({"userinfo":5})",
         "invalid args `body` for command `parse_sub`: command parse_sub missing required key body"},
        {parse_sub_cmd, R"({"body":null})", "invalid args `body` for command `parse_sub`: invalid type: null, expected a string"},
        {parse_sub_cmd, R"({"body":["x"]})", "invalid args `body` for command `parse_sub`: invalid type: sequence, expected a string"},
        {parse_sub_cmd, R"({"body":"","userinfo":5})",
         "invalid args `userinfo` for command `parse_sub`: invalid type: integer `5`, expected a string"},
        {parse_sub_cmd, R"({"body":"","userinfo":false})",
         "invalid args `userinfo` for command `parse_sub`: invalid type: boolean `false`, expected a string"},
        {import_subscription_cmd, "{}",
         "invalid args `body` for command `import_subscription`: command import_subscription missing required key body"},
        {import_subscription_cmd, R"({"body":{}})",
         "invalid args `body` for command `import_subscription`: invalid type: map, expected a string"},
    };
    for (const auto& c : cases) {
        auto r = run(c.command, c.args);
        ASSERT_FALSE(r) << c.args;
        EXPECT_EQ(r.error(), c.error) << c.args;
    }
}

}  // namespace
}  // namespace tesmir::app
