// The tray's command.
#pragma once

#include "core/json.hpp"
#include "src/commands/commands.hpp"

namespace tesmir::app {

// `state`, `label`: texts, both required. Hands them to the tray's port (a
// build without the tray has none); answers null and never fails otherwise.
[[nodiscard]] InvokeResult update_tray_cmd(CommandContext& context, const core::Json& args);

}  // namespace tesmir::app
