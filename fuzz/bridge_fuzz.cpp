// The page's messages to the shell and the shell's policy on what the page
// may reach. The first byte picks the reader; the rest is its input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"
#include "src/shell/bridge_message.hpp"
#include "src/shell/page_policy.hpp"

namespace {

namespace shell = tesmir::shell;
constexpr std::string_view kHead = "(()=>{const d=window.__shell_dispatch__;if(!d)return;d(";
constexpr std::string_view kTail = ");})();";

// The call's arguments as the batch script holds them for one event.
std::string one_call(std::string_view event, std::string_view payload) {
    const std::string script = shell::event_batch_script({{std::string(event), std::string(payload)}});
    return script.substr(kHead.size(), script.size() - kHead.size() - kTail.size());
}

// The event script is a fixed frame around one call for each event, whose
// arguments are two JSON texts: the event's name as a string and the
// payload as it was written, or null when it is not JSON. Read back by
// nlohmann, not by our reader, so the check does not lean on what it checks.
void check_event_script(std::string_view event, std::string_view payload) {
    const std::string script = shell::event_batch_script({{std::string(event), std::string(payload)}});
    std::string head(kHead);
    tesmir::core::append_json_string(head, event);
    head += ',';
    FUZZ_EXPECT(script.starts_with(head) && script.ends_with(kTail), script);
    const std::string_view inserted(script.data() + head.size(), script.size() - head.size() - kTail.size());
    FUZZ_EXPECT(inserted == payload || inserted == "null", std::string(inserted));
    const auto call = nlohmann::json::parse("[" + one_call(event, payload) + "]", nullptr, false);
    FUZZ_EXPECT(!call.is_discarded() && call.size() == 2, script);
    FUZZ_CHECK(call[0].is_string() && call[0].get<std::string>() == tesmir::core::utf8_lossy(event));
    // Two events are the two calls in turn.
    const std::string two = shell::event_batch_script({{"core-log", "1"}, {std::string(event), std::string(payload)}});
    FUZZ_CHECK(two == std::string(kHead) + one_call("core-log", "1") + ");d(" + one_call(event, payload) + std::string(kTail));
}

void check_message(std::string_view text) {
    // The seeds carry the token "t"; anything without it must be refused.
    auto message = shell::parse_bridge_message(text, "t");
    if (!message) {
        FUZZ_CHECK(message.error().starts_with("invalid bridge message: ") || message.error() == shell::kBridgeRefusal);
        return;
    }
    if (auto* invoke = std::get_if<shell::InvokeMessage>(&*message)) {
        FUZZ_CHECK(!invoke->args.is_null());
        return;
    }
    const auto& emit = std::get<shell::EmitMessage>(*message);
    check_event_script(emit.event, emit.payload);
    // An emitted payload is written by us, so it always goes in as it is.
    FUZZ_CHECK(one_call(emit.event, emit.payload).ends_with("," + emit.payload));
}

void check_reply(std::string_view text) {
    for (const auto& result : {tesmir::app::InvokeResult(std::unexpected(std::string(text))),
                               tesmir::app::InvokeResult(std::string())}) {
        const auto reply = nlohmann::json::parse(shell::bridge_reply(result), nullptr, false);
        FUZZ_CHECK(reply.is_object() && reply.size() == 1);
        if (!result) FUZZ_CHECK(reply["err"] == tesmir::core::utf8_lossy(text));
    }
}

void check_policy(std::string_view text) {
    if (auto asset = shell::asset_path_for_request(text)) {
        FUZZ_CHECK(!asset->empty() && asset->find('\0') == std::string::npos);
    }
    if (shell::is_openable_url(text)) {
        const auto lower = tesmir::core::ascii_lower(text.substr(0, 8));
        FUZZ_CHECK(lower.starts_with("http://") || lower.starts_with("https://"));
        for (char c : text) FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && c != 0x7f);
    }
    if (shell::is_own_page_uri(text)) {
        FUZZ_CHECK(text.starts_with(shell::kPageOrigin));
        const auto rest = text.substr(shell::kPageOrigin.size());
        FUZZ_CHECK(rest.empty() || std::string_view("/?#").find(rest[0]) != std::string_view::npos);
    }
    (void)shell::content_type_for(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto input = tesmir::fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            check_message(input);
            break;
        case 1: {
            // An event name and a payload of any bytes, split at the first NUL.
            const auto cut = input.find('\0');
            if (cut == std::string_view::npos) {
                check_event_script("core-log", input);
            } else {
                check_event_script(input.substr(0, cut), input.substr(cut + 1));
            }
            break;
        }
        case 2:
            check_reply(input);
            break;
        default:
            check_policy(input);
            break;
    }
    return 0;
}
