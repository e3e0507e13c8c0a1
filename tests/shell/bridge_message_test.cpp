// The bridge's messages: what the page may send, what it gets back, and the
// script that hands it an event.
#include <string>

#include <gtest/gtest.h>

#include "src/shell/bridge_message.hpp"
#include "src/shell/bridge_script.hpp"

namespace {

using namespace tesmir::shell;

constexpr std::string_view kToken = "5f0c2e9a4b1d7e3f";

// The message as the top frame's script sends it: with the run's token.
std::string signed_message(std::string text) {
    text.insert(text.size() - 1, std::string(R"(,"token":")") + std::string(kToken) + "\"");
    return text;
}

std::expected<BridgeMessage, std::string> parse(const std::string& text) {
    return parse_bridge_message(signed_message(text), kToken);
}

TEST(BridgeMessage, InvokeAndEmitAreRead) {
    auto invoke = parse(R"({"kind":"invoke","cmd":"parse_sub","args":{"body":"x","format":"auto"}})");
    ASSERT_TRUE(invoke.has_value());
    const auto& i = std::get<InvokeMessage>(*invoke);
    EXPECT_EQ(i.cmd, "parse_sub");
    EXPECT_EQ(i.args.dump(), R"({"body":"x","format":"auto"})");

    for (const char* no_args : {R"({"kind":"invoke","cmd":"status"})", R"({"kind":"invoke","cmd":"status","args":null})"}) {
        auto m = parse(no_args);
        ASSERT_TRUE(m.has_value()) << no_args;
        EXPECT_EQ(std::get<InvokeMessage>(*m).args.dump(), "{}") << no_args;
    }

    auto emit = parse(R"({"kind":"emit","event":"tray-connect","payload":{"b":1,"a":[true,null]}})");
    ASSERT_TRUE(emit.has_value());
    EXPECT_EQ(std::get<EmitMessage>(*emit).event, "tray-connect");
    EXPECT_EQ(std::get<EmitMessage>(*emit).payload, R"({"a":[true,null],"b":1})");
    auto bare = parse(R"({"kind":"emit","event":"tray-disconnect"})");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(std::get<EmitMessage>(*bare).payload, "null");
}

TEST(BridgeMessage, MalformedMessagesAreRefusedWithAText) {
    struct Case {
        const char* text;
        const char* error;
    };
    for (const auto& c : {
             Case{R"({"cmd":"status"})", "invalid bridge message: missing \"kind\""},
             Case{R"({"kind":"invoke"})", "invalid bridge message: missing \"cmd\""},
             Case{R"({"kind":"invoke","cmd":7})", "invalid bridge message: missing \"cmd\""},
             Case{R"({"kind":"emit","payload":1})", "invalid bridge message: missing \"event\""},
             Case{R"({"kind":"exec","cmd":"x"})", "invalid bridge message: unknown kind \"exec\""},
         }) {
        auto m = parse(c.text);
        ASSERT_FALSE(m.has_value()) << c.text;
        EXPECT_EQ(m.error(), c.error) << c.text;
    }
    for (const auto& c : {
             Case{"", "invalid bridge message: EOF while parsing a value at line 1 column 0"},
             Case{"[1]", "invalid bridge message: expected an object"},
         }) {
        auto m = parse_bridge_message(c.text, kToken);
        ASSERT_FALSE(m.has_value()) << c.text;
        EXPECT_EQ(m.error(), c.error) << c.text;
    }
}

// A frame inside the view reaches the same message handler, but not the
// top frame's script: whatever it sends without the run's token is refused.
TEST(BridgeMessage, OnlyTheRunsTokenOpensTheBridge) {
    const std::string status = R"({"kind":"invoke","cmd":"status","args":{}})";
    for (const std::string& text : {
             status,
             std::string(R"({"kind":"invoke","cmd":"status","token":null})"),
             std::string(R"({"kind":"invoke","cmd":"status","token":""})"),
             std::string(R"({"kind":"invoke","cmd":"status","token":["5f0c2e9a4b1d7e3f"]})"),
             std::string(R"({"kind":"invoke","cmd":"status","token":"5f0c2e9a4b1d7e3e"})"),
             std::string(R"({"kind":"invoke","cmd":"status","token":"5f0c2e9a4b1d7e3f0"})"),
             std::string(R"({"kind":"emit","event":"tray-connect","token":"5F0C2E9A4B1D7E3F"})"),
             std::string(R"({"kind":"exec","token":"x"})"),
         }) {
        auto m = parse_bridge_message(text, kToken);
        ASSERT_FALSE(m.has_value()) << text;
        EXPECT_EQ(m.error(), kBridgeRefusal) << text;
    }
    // Without a token of its own the shell answers nobody.
    EXPECT_EQ(parse_bridge_message(R"({"kind":"invoke","cmd":"status","token":""})", "").error(), kBridgeRefusal);
    EXPECT_TRUE(parse_bridge_message(signed_message(status), kToken).has_value());
}

TEST(BridgeScript, HoldsTheTokenAndSendsItWithEveryMessage) {
    const std::string script = bridge_script(kToken);
    EXPECT_NE(script.find("const token = '5f0c2e9a4b1d7e3f';"), std::string::npos);
    // Never assigned into a message, where a setter the page puts on
    // Object.prototype would receive it (the real page tries that end to end).
    EXPECT_EQ(script.find(".token ="), std::string::npos);
    EXPECT_NE(script.find("__proto__: null"), std::string::npos);
    // Anything but hexadecimal digits stays out of the script's text.
    const std::string odd = bridge_script("ab';alert(1);'");
    EXPECT_NE(odd.find("const token = 'abae1';"), std::string::npos);
    EXPECT_EQ(odd.find("alert"), std::string::npos);
}

TEST(BridgeScript, NamesTheWindowWithNothingButItsLabel) {
    EXPECT_EQ(window_label_script("tray"),
              "document.documentElement && document.documentElement.setAttribute('data-window', 'tray');");
    EXPECT_EQ(window_label_script("x');alert(1);('"), window_label_script("xalert1"));
}

TEST(BridgeMessage, RepliesKeepTheResultTextAndEscapeErrors) {
    EXPECT_EQ(bridge_reply(std::string(R"({"state":"connected","engine":"sing-box"})")),
              R"({"ok":{"state":"connected","engine":"sing-box"}})");
    EXPECT_EQ(bridge_reply(std::string("null")), R"({"ok":null})");
    EXPECT_EQ(bridge_reply(std::unexpected(std::string("ядро не запустилось: \"x\"\n"))),
              "{\"err\":\"ядро не запустилось: \\\"x\\\"\\n\"}");
}

TEST(BridgeMessage, EventScriptsCarryOnlyJson) {
    const std::vector<QueuedEvent> batch = {
        {"tray-state", R"({"code":1,"label":"Tesmir — подключение…"})"},
        {"global-shortcut", "\"toggle-vpn\""},
        // A name or payload that would break out of the call stays data.
        {"x\");alert(1);(\"", "alert(1)"},
        {"e", ""},
    };
    EXPECT_EQ(event_batch_script(batch),
              R"((()=>{const d=window.__shell_dispatch__;if(!d)return;)"
              R"(d("tray-state",{"code":1,"label":"Tesmir — подключение…"});)"
              R"(d("global-shortcut","toggle-vpn");)"
              R"(d("x\");alert(1);(\"",null);)"
              R"(d("e",null);})();)");
}

}  // namespace
