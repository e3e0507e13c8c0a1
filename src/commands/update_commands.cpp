#include "src/commands/update_commands.hpp"

#include <string>

namespace tesmir::app {

InvokeResult check_update_cmd(CommandContext& context, const core::Json&) {
    if (!context.ports.check_update) return std::unexpected(std::string(kNoUpdaterText));
    return context.ports.check_update();
}

InvokeResult install_update_cmd(CommandContext& context, const core::Json&) {
    if (!context.ports.install_update) return std::unexpected(std::string(kNoUpdaterText));
    // Without a shell to end the process the installer would race a running
    // copy of the program.
    if (!context.app) return std::unexpected(std::string("no application to hand the update to"));
    return context.ports.install_update(*context.app);
}

}  // namespace tesmir::app
