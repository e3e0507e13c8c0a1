// The command that brings the main window forward.
#pragma once

#include "core/json.hpp"
#include "src/app_handle.hpp"
#include "src/commands/commands.hpp"

namespace tesmir::app {

// No arguments. Answers null.
[[nodiscard]] InvokeResult open_main_cmd(CommandContext& context, const core::Json& args);

}  // namespace tesmir::app
