/*
 * Maps window events, a second launch and the toggle shortcut onto app handle calls, keeping no
 * state of its own.
 */
#include "src/shell/window_events.hpp"

#include "src/commands/app_actions.hpp"

namespace tesmir::shell {

bool on_window_event(app::AppHandle& app, std::string_view label, WindowEvent event) {
    switch (event) {
        case WindowEvent::CloseRequested:
            (void)app.hide_window(label);
            return true;
        case WindowEvent::FocusLost:
            // Only the window labelled "tray" hides on losing focus, and the event is not
            // prevented.
            if (label == "tray") (void)app.hide_window(label);
            return false;
        case WindowEvent::FocusGained:
        case WindowEvent::Other:
            return false;
    }
    // Reached only for a value outside the enumerators.
    return false;
}

void on_second_instance(app::AppHandle& app, const std::vector<std::string>&, std::string_view) {
    app::show_main_window(app);
}

void on_toggle_shortcut(app::AppHandle& app, KeyState state) {
    // The payload is JSON text, hence the quoted string.
    if (state == KeyState::Pressed) (void)app.emit("global-shortcut", "\"toggle-vpn\"");
}

}  // namespace tesmir::shell
