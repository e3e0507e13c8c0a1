// What the application does on window events, a second launch and the global
// shortcut. Only the app handle is used, so these run without a display in
// tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "src/app_handle.hpp"

namespace tesmir::shell {

enum class WindowEvent { CloseRequested, FocusGained, FocusLost, Other };

enum class KeyState { Pressed, Released };

// A close request hides the window and is prevented (windows are never
// destroyed); the popup hides when it loses the focus. Answers whether the
// shell must prevent the event's default action.
bool on_window_event(app::AppHandle& app, std::string_view label, WindowEvent event);

// A second launch: brings the main window forward; the arguments and the
// working folder are not used.
void on_second_instance(app::AppHandle& app, const std::vector<std::string>& args, std::string_view cwd);

// Ctrl+Shift+V: on a press, "global-shortcut" with "toggle-vpn" to every
// window; a release does nothing.
void on_toggle_shortcut(app::AppHandle& app, KeyState state);

}  // namespace tesmir::shell
