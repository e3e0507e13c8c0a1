// The set-up every window of the shell gets: its GTK window (frameless,
// transparent, sized and placed from its configuration) and the settings of
// its web view. The minimal reference window of the benchmarks uses the same
// calls, so the two are measured alike.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "src/shell/rendering.hpp"

namespace tesmir::shell {

struct WindowConfig {
    std::string_view label;
    int width = 0;
    int height = 0;
    std::optional<std::pair<int, int>> min_size;
    bool centred = false;
    bool resizable = true;
    bool visible = true;
    bool always_on_top = false;
    bool in_taskbar = true;
};

// The application configuration's two windows; both load the page, both are
// titled "Tesmir", frameless and transparent.
inline constexpr WindowConfig kMainWindowConfig{"main", 1120, 740, std::pair{960, 640}, true, true, true, false, true};
inline constexpr WindowConfig kTrayWindowConfig{"tray", 340, 430, std::nullopt, false, false, false, true, false};

// The backing of the screen the widget is on.
[[nodiscard]] WindowBacking screen_backing(GtkWidget* widget);

// Title, decorations, size, placement, taskbar hints and the transparent
// visual of a window.
void configure_window(GtkWindow* window, const WindowConfig& config, const char* title);

// The web view settings of every window, drawing as `rendering` says.
[[nodiscard]] WebKitSettings* new_view_settings(Rendering rendering);

// The render nodes and the software-OpenGL environment of this machine.
[[nodiscard]] DisplayFacts probe_display_facts();

}  // namespace tesmir::shell
