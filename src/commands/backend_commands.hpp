// The engine-control commands: each takes AppState's backend lock for the
// whole backend call.
#pragma once

#include "core/json.hpp"
#include "src/commands/commands.hpp"

namespace tesmir::app {

// No arguments. Answers the CoreStatus.
[[nodiscard]] InvokeResult status_cmd(CommandContext& context, const core::Json& args);

// `profile`: a Profile. Answers the CoreStatus or the backend's error text.
[[nodiscard]] InvokeResult connect_cmd(CommandContext& context, const core::Json& args);

// No arguments. Answers the CoreStatus or the backend's error text.
[[nodiscard]] InvokeResult disconnect_cmd(CommandContext& context, const core::Json& args);

// Disconnects unless the lock is poisoned, whatever the outcome, then asks the
// shell to exit with code 0. Answers null.
[[nodiscard]] InvokeResult quit_app_cmd(CommandContext& context, const core::Json& args);

}  // namespace tesmir::app
