// The script injected at document start into the top frame of both windows:
// it defines `window.__shell__` (invoke, listen, emit) over the web view's
// message handler named kBridgeHandlerName, and alone holds the run's token
// that every message must carry.
#pragma once

#include <string>
#include <string_view>

namespace tesmir::shell {

inline constexpr const char* kBridgeHandlerName = "tesmir";

// `token` is a plain secret (hexadecimal digits), put into the script as it is.
[[nodiscard]] std::string bridge_script(std::string_view token);

// A script for document start that names the window on the document element
// (`data-window`), so the page's markup and style sheet can tell the popup
// from the main window before any of the page's own script has run. Only
// lower-case letters, digits and '-' of `label` are kept.
[[nodiscard]] std::string window_label_script(std::string_view label);

}  // namespace tesmir::shell
