// The messages between the page's bridge script and the shell. The page posts
// one JSON text per call:
//   {"kind":"invoke","cmd":NAME,"args":{...},"token":TOKEN}
//   {"kind":"emit","event":NAME,"payload":VALUE,"token":TOKEN}
// and receives one JSON text back: {"ok":RESULT} or {"err":TEXT}. TOKEN is the
// run's secret, which only the script injected into the page's top frame
// holds: a frame inside the view reaches the same message handler but cannot
// name it. Events reach the page as a call of the bridge's dispatcher in
// every window.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "src/commands/commands.hpp"
#include "src/shell/event_queue.hpp"

namespace tesmir::shell {

struct InvokeMessage {
    std::string cmd;
    core::Json args;  // an object; {} when the page sent none
};

struct EmitMessage {
    std::string event;
    std::string payload;  // compact JSON text, "null" when the page sent none
};

using BridgeMessage = std::variant<InvokeMessage, EmitMessage>;

inline constexpr std::string_view kBridgeRefusal = "the bridge answers only the application's own page";

// Fails with a text for the sender when the message is not one of the forms
// above, and with kBridgeRefusal when it does not carry `token`.
[[nodiscard]] std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text,
                                                                             std::string_view token);

// {"ok":RESULT} (the result's JSON text kept as it is) or {"err":TEXT}; the
// result's own text becomes the reply's.
[[nodiscard]] std::string bridge_reply(app::InvokeResult result);

// One script that hands each of the events to the page's listeners in turn.
// A payload must be a JSON text; anything else is delivered as null rather
// than run as script.
[[nodiscard]] std::string event_batch_script(const std::vector<QueuedEvent>& events);

// The page-facing prefix of the shell's own facilities ("shell:http.get").
inline constexpr std::string_view kShellCommandPrefix = "shell:";

}  // namespace tesmir::shell
