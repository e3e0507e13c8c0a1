#include "src/commands/window_commands.hpp"

#include <string>

#include "src/tray/tray_icon_event.hpp"

namespace tesmir::app {

InvokeResult open_main_cmd(CommandContext& context, const core::Json&) {
    if (context.app) tray::show_main_window(*context.app);
    return std::string("null");
}

}  // namespace tesmir::app
