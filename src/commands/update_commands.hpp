// The update commands. The shell runs both on its task pool: a check is one
// request, an install a whole download.
#pragma once

#include "core/json.hpp"
#include "src/commands/commands.hpp"
#include "src/updater/updater.hpp"

namespace tesmir::app {

// No arguments. Answers the newer release's UpdateInfo, or null.
[[nodiscard]] InvokeResult check_update_cmd(CommandContext& context, const core::Json& args);

// No arguments. Downloads, verifies and starts the update, then asks the
// shell to exit with code 0 and answers null; otherwise the error text
// ("обновлений нет" when there is nothing newer).
[[nodiscard]] InvokeResult install_update_cmd(CommandContext& context, const core::Json& args);

// The same with the given settings instead of the build's.
[[nodiscard]] InvokeResult check_update_answer(const updater::UpdaterSettings& settings);
[[nodiscard]] InvokeResult install_update_answer(CommandContext& context, const updater::UpdaterSettings& settings);

}  // namespace tesmir::app
