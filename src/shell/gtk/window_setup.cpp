#include "src/shell/gtk/window_setup.hpp"

#include <string>

#include <glib/gstdio.h>

namespace tesmir::shell {

WindowBacking screen_backing(GtkWidget* widget) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    return choose_backing(gdk_screen_get_rgba_visual(screen) != nullptr, gdk_screen_is_composited(screen) != FALSE);
}

void configure_window(GtkWindow* window, const WindowConfig& config, const char* title) {
    gtk_window_set_title(window, title);
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_default_size(window, config.width, config.height);
    gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
    if (config.min_size) {
        GdkGeometry hints{};
        hints.min_width = config.min_size->first;
        hints.min_height = config.min_size->second;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (!config.resizable) gtk_widget_set_size_request(GTK_WIDGET(window), config.width, config.height);
    if (config.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(window, config.always_on_top ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(window, config.in_taskbar ? FALSE : TRUE);
    gtk_window_set_skip_pager_hint(window, config.in_taskbar ? FALSE : TRUE);

    // Transparent: an RGBA visual where the screen has one (kept when no
    // compositing manager runs, so that one started later can blend it), and
    // a window that paints nothing itself.
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
}

WebKitSettings* new_view_settings(Rendering rendering) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // The page never navigates: nothing to keep for going back.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // Software OpenGL composites every animation frame of the page through
    // llvmpipe's threads; painting the page on the CPU costs a fraction.
    if (rendering == Rendering::Cpu) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    return settings;
}

DisplayFacts probe_display_facts() {
    DisplayFacts facts;
    facts.software_gl_forced = forces_software_gl(g_getenv("LIBGL_ALWAYS_SOFTWARE"), g_getenv("GALLIUM_DRIVER"));
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (dir == nullptr) return facts;
    while (const gchar* name = g_dir_read_name(dir)) {
        if (!g_str_has_prefix(name, "renderD")) continue;
        gchar* node = g_build_filename("/dev/dri", name, nullptr);
        const bool usable = g_access(node, R_OK | W_OK) == 0;
        g_free(node);
        if (!usable) continue;
        gchar* link = g_build_filename("/sys/class/drm", name, "device", "driver", nullptr);
        gchar* target = g_file_read_link(link, nullptr);
        g_free(link);
        std::string driver;
        if (target != nullptr) {
            gchar* base = g_path_get_basename(target);
            driver = base;
            g_free(base);
            g_free(target);
        }
        facts.render_node_drivers.push_back(std::move(driver));
    }
    g_dir_close(dir);
    return facts;
}

}  // namespace tesmir::shell
