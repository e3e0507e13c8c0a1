// The tray icon's click handler, the popup's placement beside the pointer and
// the showing of the main window.
#pragma once

#include <cstdint>

#include "src/app_handle.hpp"
#include "src/commands/app_actions.hpp"

namespace tesmir::tray {

using app::kMainWindow;
using app::kTrayWindow;
using app::show_main_window;

enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayIconEvent {
    TrayIconEventKind kind = TrayIconEventKind::Click;
    MouseButton button = MouseButton::Left;
    MouseButtonState button_state = MouseButtonState::Up;
    // Physical screen pixels.
    double x = 0.0;
    double y = 0.0;
};

// Truncation toward zero that saturates at the limits of int32; NaN gives 0.
[[nodiscard]] std::int32_t truncate_to_i32(double value) noexcept;

// Where the popup opens for a click at (pointer_x, pointer_y) on a screen of
// the given scale factor: its right edge 24·s right of the pointer and its
// bottom 12·s above it, or below the pointer when its top would lie above
// 12·s; never left of 12·s. The screen's other edges are not considered.
[[nodiscard]] app::WindowPosition popup_position(double scale, double pointer_x, double pointer_y) noexcept;

// A released left click toggles the popup (or shows the main window when
// there is no popup); every other event does nothing.
void on_tray_icon_event(app::AppHandle& app, const TrayIconEvent& event);

}  // namespace tesmir::tray
