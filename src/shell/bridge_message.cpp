#include "src/shell/bridge_message.hpp"

#include <utility>

namespace tesmir::shell {
namespace {

using core::Json;

std::string dump(const Json& value) {
    std::string out;
    core::append_compact_json(out, value);
    return out;
}

// Compares without an early exit, so timing tells nothing of the token.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

}  // namespace

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text, std::string_view token) {
    auto parsed = core::parse_json(text);
    if (!parsed) return std::unexpected("invalid bridge message: " + parsed.error().text());
    Json& message = *parsed;
    if (!message.is_object()) return std::unexpected(std::string("invalid bridge message: expected an object"));
    auto sent = message.find("token");
    if (token.empty() || sent == message.end() || !sent->is_string() ||
        !same_secret(sent->get_ref<const std::string&>(), token)) {
        return std::unexpected(std::string(kBridgeRefusal));
    }
    auto kind = message.find("kind");
    if (kind == message.end() || !kind->is_string()) {
        return std::unexpected(std::string("invalid bridge message: missing \"kind\""));
    }
    if (*kind == "invoke") {
        auto cmd = message.find("cmd");
        if (cmd == message.end() || !cmd->is_string()) {
            return std::unexpected(std::string("invalid bridge message: missing \"cmd\""));
        }
        InvokeMessage invoke{cmd->get<std::string>(), Json::object()};
        auto args = message.find("args");
        // Moved, not copied: the arguments may hold a whole subscription.
        if (args != message.end() && !args->is_null()) invoke.args = std::move(*args);
        return invoke;
    }
    if (*kind == "emit") {
        auto event = message.find("event");
        if (event == message.end() || !event->is_string()) {
            return std::unexpected(std::string("invalid bridge message: missing \"event\""));
        }
        auto payload = message.find("payload");
        return EmitMessage{event->get<std::string>(), payload == message.end() ? std::string("null") : dump(*payload)};
    }
    return std::unexpected("invalid bridge message: unknown kind " + dump(*kind));
}

std::string bridge_reply(app::InvokeResult result) {
    std::string out;
    if (result && !result->empty()) {
        // Put around the result where it lies: in place when the result left
        // room for it, as a large answer does.
        out = std::move(*result);
        out.insert(0, "{\"ok\":");
    } else if (result) {
        out = "{\"ok\":null";
    } else {
        out = "{\"err\":";
        core::append_json_string(out, result.error());
    }
    out += '}';
    return out;
}

namespace {

void append_dispatch_arguments(std::string& script, std::string_view event, std::string_view payload) {
    core::append_json_string(script, event);
    script += ',';
    // JSON is a subset of the script language, so a valid text is inserted as
    // it is (member order kept); anything else must not reach the script.
    if (core::parse_json(payload)) {
        script += payload;
    } else {
        script += "null";
    }
}

}  // namespace

std::string event_batch_script(const std::vector<QueuedEvent>& events) {
    std::size_t size = 64;
    for (const auto& e : events) size += e.name.size() + e.payload.size() + 8;
    std::string script;
    script.reserve(size);
    script += "(()=>{const d=window.__shell_dispatch__;if(!d)return;";
    for (const auto& e : events) {
        script += "d(";
        append_dispatch_arguments(script, e.name, e.payload);
        script += ");";
    }
    script += "})();";
    return script;
}

}  // namespace tesmir::shell
