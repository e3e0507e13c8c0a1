// The update commands. The shell runs both on its task pool: a check is one
// request, an install a whole download. Their bodies are the updater's port.
#pragma once

#include "core/json.hpp"
#include "src/commands/commands.hpp"

namespace tesmir::app {

// No arguments. Answers the newer release's UpdateInfo, or null.
[[nodiscard]] InvokeResult check_update_cmd(CommandContext& context, const core::Json& args);

// No arguments. Downloads, verifies and starts the update, then asks the
// shell to exit with code 0 and answers null; otherwise the error text
// ("обновлений нет" when there is nothing newer).
[[nodiscard]] InvokeResult install_update_cmd(CommandContext& context, const core::Json& args);

}  // namespace tesmir::app
