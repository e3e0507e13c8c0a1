// The script injected at document start into both windows: it defines
// `window.__shell__` (invoke, listen, emit) over the web view's message
// handler named kBridgeHandlerName.
#pragma once

#include <string_view>

namespace tesmir::shell {

inline constexpr const char* kBridgeHandlerName = "tesmir";

[[nodiscard]] std::string_view bridge_script();

}  // namespace tesmir::shell
