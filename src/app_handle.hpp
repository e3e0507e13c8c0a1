// The one interface through which commands, backends, the tray and the
// updater reach the window shell. The GTK shell implements it; the headless
// implementation serves tests and tesmir-invoke, so none of them needs a
// display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/backend/event_sink.hpp"

namespace tesmir::app {

// Pixels row by row, four bytes (R, G, B, A) each.
struct RgbaImage {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const RgbaImage&) const = default;
};

struct TrayMenuItem {
    std::string id;  // what the menu handler receives; empty for a separator
    std::string text;
    std::optional<RgbaImage> icon;
    bool enabled = true;
    bool separator = false;

    bool operator==(const TrayMenuItem&) const = default;
};

using TrayMenu = std::vector<TrayMenuItem>;

// Physical screen pixels.
struct WindowPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;

    bool operator==(const WindowPosition&) const = default;
};

// Windows are named by their labels ("main", "tray"). Every operation may be
// called from any thread; the shell carries it out on its event loop. Window
// and tray operations answer false when the window or the tray icon does not
// exist or the operation failed; callers mostly ignore that.
// Its emit (an application-wide event to every window) is the backends'
// event sink.
class AppHandle : public backend::EventSink {
public:
    ~AppHandle() override = default;

    // Ends the application with `code` once the running command has answered.
    virtual void exit(int code) = 0;

    [[nodiscard]] virtual bool has_window(std::string_view label) = 0;
    // Nothing when the window is missing or cannot tell.
    [[nodiscard]] virtual std::optional<bool> is_window_visible(std::string_view label) = 0;
    [[nodiscard]] virtual std::optional<double> window_scale_factor(std::string_view label) = 0;
    virtual bool show_window(std::string_view label) = 0;
    virtual bool hide_window(std::string_view label) = 0;
    virtual bool unminimize_window(std::string_view label) = 0;
    virtual bool focus_window(std::string_view label) = 0;
    virtual bool set_window_position(std::string_view label, WindowPosition position) = 0;

    // The tray icon "main".
    [[nodiscard]] virtual bool has_tray() = 0;
    virtual bool set_tray_icon(const RgbaImage& image) = 0;
    virtual bool set_tray_tooltip(std::string_view text) = 0;
    virtual bool set_tray_menu(const TrayMenu& menu) = 0;
};

}  // namespace tesmir::app
