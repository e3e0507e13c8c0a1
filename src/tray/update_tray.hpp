// What the page reports through the command update_tray.
#pragma once

#include <string_view>

#include "src/app_handle.hpp"
#include "src/commands/commands.hpp"
#include "src/tray/tray_state.hpp"

namespace tesmir::tray {

// Stores the state's code in `cell`, sets the tooltip to `label` and a menu
// built for the code (when the tray icon exists; a failed build keeps the
// previous menu), and emits "tray-state" to every window. Never fails; the
// icon's image is the animation thread's business.
void update_tray(app::AppHandle& app, std::string_view state, std::string_view label,
                 TrayStateCell& cell = tray_state_cell());

// Fills the commands' tray port with update_tray on the process's cell.
void attach_tray_port(app::CommandPorts& ports);

}  // namespace tesmir::tray
