/*
 * Shows the main window when an application exists; otherwise it does nothing and still answers
 * null.
 */
#include "src/commands/window_commands.hpp"

#include <string>

#include "src/commands/app_actions.hpp"

namespace tesmir::app {

InvokeResult open_main_cmd(CommandContext& context, const core::Json&) {
    if (context.app) show_main_window(*context.app);
    return std::string("null");
}

}  // namespace tesmir::app
