/*
 * Tests the dispatcher invoke_handler with an empty CommandContext, covering exact error texts for
 * unknown names and bad arguments, a successful parse_link_cmd answer, and which names
 * runs_on_task_pool accepts.
 */
#include "src/commands/commands.hpp"

#include <gtest/gtest.h>

namespace tesmir::app {
namespace {

using core::Json;

// Args that fail to parse fall back to an empty object, so the dispatcher still answers alongside
// the failed expectation.
InvokeResult run(std::string_view name, std::string_view args) {
    CommandContext context;
    auto parsed = core::parse_json(args);
    EXPECT_TRUE(parsed) << args;
    return invoke_handler(context, name, parsed ? *parsed : Json::object());
}

// Names match case-sensitively. Argument errors name the key, the command and the reason, while
// link parse errors come back without that prefix.
TEST(Dispatcher, OwnTexts) {
    struct Case {
        std::string_view name;
        std::string_view args;
        std::string_view error;
    };
    const Case cases[] = {
        {"statuses", "{}", "Command statuses not found"},
        {"Parse_link_cmd", "{}", "Command Parse_link_cmd not found"},
        {"parse_link_cmd", "{}", "invalid args `link` for command `parse_link_cmd`: command parse_link_cmd missing required key link"},
        {"parse_link_cmd", R"({"link":5})", "invalid args `link` for command `parse_link_cmd`: invalid type: integer `5`, expected a string"},
        {"parse_link_cmd", R"({"link":null})", "invalid args `link` for command `parse_link_cmd`: invalid type: null, expected a string"},
        {"parse_link_cmd", R"({"link":"vmess://x"})", "unsupported link scheme: vmess"},
        {"parse_link_cmd", R"({"link":"vless://id@host"})", "malformed link: vless: missing port"},
    };
    for (const auto& c : cases) {
        auto r = run(c.name, c.args);
        ASSERT_FALSE(r) << c.name << " " << c.args;
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(Dispatcher, ParseLinkAnswersTheProfile) {
    // Keys the command does not read, such as extra, are ignored; the hy2 link without a port gets
    // 443 and its absent options serialise as null.
    auto r = run("parse_link_cmd", R"({"link":"hy2://pw@example.com#Home","extra":1})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, R"({"name":"Home","outbound":{"kind":"hysteria2","server":"example.com","port":443,"password":"pw","sni":null,)"
                  R"("insecure":false,"obfs_password":null}})");
}

TEST(Dispatcher, OnlyTheUpdateCommandsRunOnTheTaskPool) {
    const struct {
        std::string_view name;
        bool on_task_pool;
    } cases[] = {
        {"check_update", true},     {"install_update", true},      {"status", false},
        {"connect", false},         {"disconnect", false},         {"quit_app", false},
        {"open_main", false},       {"update_tray", false},        {"parse_link_cmd", false},
        {"parse_sub", false},       {"import_subscription", false}, {"Check_update", false},
        {"check_update ", false},   {"", false},
    };
    // Only the two exact update names qualify; a different case, a trailing space or the empty
    // name does not.
    for (const auto& c : cases) EXPECT_EQ(runs_on_task_pool(c.name), c.on_task_pool) << '"' << c.name << '"';
}

}  // namespace
}  // namespace tesmir::app
