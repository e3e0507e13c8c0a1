/*
 * Reads the tray's state and label and forwards them to the tray port.
 */
#include "src/commands/tray_commands.hpp"

#include <string>

#include "src/commands/args.hpp"

namespace tesmir::app {

InvokeResult update_tray_cmd(CommandContext& context, const core::Json& args) {
    auto state = string_arg(args, "update_tray", "state");
    if (!state) return std::unexpected(std::move(state.error()));
    auto label = string_arg(args, "update_tray", "label");
    if (!label) return std::unexpected(std::move(label.error()));
    // Both arguments are checked first, so a missing one fails even when there is no app or port
    // to receive it.
    if (context.app && context.ports.report_tray_state) context.ports.report_tray_state(*context.app, *state, *label);
    return std::string("null");
}

}  // namespace tesmir::app
