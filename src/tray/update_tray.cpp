/*
 * Turns the state text the page reports into a state code and spreads it to the shared cell, the
 * tray's tooltip and menu, and every window.
 */
#include "src/tray/update_tray.hpp"

#include <string>

#include "src/tray/tray_menu.hpp"

namespace tesmir::tray {

void update_tray(app::AppHandle& app, std::string_view state, std::string_view label, TrayStateCell& cell) {
    const CoreState code = core::core_state_from_text(state);
    // Stored first, and even when no tray icon exists, so the animation thread follows the state
    // regardless.
    cell.store(code);
    if (app.has_tray()) {
        (void)app.set_tray_tooltip(label);
        if (auto menu = build_tray_menu(code)) (void)app.set_tray_menu(*menu);
    }
    (void)app.emit("tray-state", tray_state_payload_to_json({code, std::string(label)}));
}

void attach_tray_port(app::CommandPorts& ports) {
    ports.report_tray_state = [](app::AppHandle& app, std::string_view state, std::string_view label) {
        update_tray(app, state, label);
    };
}

}  // namespace tesmir::tray
