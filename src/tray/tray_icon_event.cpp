/*
 * Turns tray icon clicks into window actions and computes where the popup opens; all pixel
 * arithmetic goes through int32 truncation, with int64 sums clamped back to int32.
 */
#include "src/tray/tray_icon_event.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tesmir::tray {
namespace {

using Limits = std::numeric_limits<std::int32_t>;

// The arithmetic of the placement is done wide and saturated back, so an
// absurd scale factor or pointer position cannot wrap the popup around.
std::int32_t saturate(std::int64_t value) noexcept {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, Limits::min(), Limits::max()));
}

// The popup's configured size and its margins, in logical pixels.
constexpr double kPopupWidth = 340.0;
constexpr double kPopupHeight = 430.0;
constexpr double kMargin = 12.0;
constexpr double kRightOverhang = 24.0;

}  // namespace

std::int32_t truncate_to_i32(double value) noexcept {
    // NaN returns 0, and values at or beyond either limit return that limit; others truncate
    // toward zero, so -2.7 gives -2.
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(Limits::max())) return Limits::max();
    if (value <= static_cast<double>(Limits::min())) return Limits::min();
    return static_cast<std::int32_t>(value);
}

// With scale 2 and pointer (1000, 900), m is 24, w 680, h 860 and c 48. Then x = 1000 − 680 + 48 =
// 368, and y = 900 − 884 = 16, which is below m, so y becomes 900 + 24 = 924.
app::WindowPosition popup_position(double scale, double pointer_x, double pointer_y) noexcept {
    const std::int64_t m = truncate_to_i32(kMargin * scale);
    const std::int64_t w = truncate_to_i32(kPopupWidth * scale);
    const std::int64_t h = truncate_to_i32(kPopupHeight * scale);
    const std::int64_t c = truncate_to_i32(kRightOverhang * scale);
    const std::int64_t px = truncate_to_i32(pointer_x);
    const std::int64_t py = truncate_to_i32(pointer_y);

    std::int64_t x = px - w + c;
    if (x <= m) x = m;
    std::int64_t y = py - (h + m);
    if (y < m) y = py + m;
    return {saturate(x), saturate(y)};
}

void on_tray_icon_event(app::AppHandle& app, const TrayIconEvent& event) {
    if (event.kind != TrayIconEventKind::Click || event.button != MouseButton::Left ||
        event.button_state != MouseButtonState::Up) {
        return;
    }
    if (!app.has_window(kTrayWindow)) {
        show_main_window(app);
        return;
    }
    // An unknown visibility counts as hidden, so the popup is shown.
    if (app.is_window_visible(kTrayWindow).value_or(false)) {
        (void)app.hide_window(kTrayWindow);
        return;
    }
    // The position is set before showing, with scale 1 when the factor is unknown.
    const double scale = app.window_scale_factor(kTrayWindow).value_or(1.0);
    (void)app.set_window_position(kTrayWindow, popup_position(scale, event.x, event.y));
    (void)app.show_window(kTrayWindow);
    (void)app.focus_window(kTrayWindow);
}

}  // namespace tesmir::tray
