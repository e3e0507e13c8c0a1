// The reference for the real-window benchmarks: one window with the main
// window's set-up (frameless, transparent, 1120x740, centred, the same web
// view settings and drawing choice) showing a small static page, and nothing
// else: no bridge, no tray, no second window.
//
//   tesmir-minimal-window [--rendering=gpu|cpu] [--page=static|orb] [--file=PAGE.html|--uri=URI [--main-size]]
//
// --page=orb shows instead, in a window of the popup's size, the popup's
// connected orb drawn the cheapest way the page can draw it: its four endless
// animations on transform and opacity only, each on a layer of its own,
// paused and stepped five times a second as the page steps them. It is what
// the popup costs at best, for each way of drawing.
//
// --file loads a page of one's own into the popup-sized window (with
// --main-size, the main window's), to try how a way of drawing costs before
// the page takes it up; --uri loads an address instead (the built page served
// on the loopback, say).
//
// It prints the drawing it uses on standard output and runs until killed.
#include <cstdio>
#include <optional>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "src/shell/rendering.hpp"
#include "src/shell/window_setup.hpp"

namespace {

constexpr const char* kPage = R"HTML(<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>Tesmir</title>
<style>
  html, body { margin: 0; height: 100%; background: #0a0b0d; color: rgba(255,255,255,.92); }
  body { display: grid; place-items: center; font: 600 34px sans-serif; letter-spacing: .06em; }
</style></head>
<body><div>Tesmir</div></body></html>)HTML";

constexpr const char* kOrbPage = R"HTML(<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>Tesmir</title>
<style>
  html, body { margin: 0; height: 100%; background: #0a0b0d; }
  body { display: grid; place-items: center; }
  .orb { position: relative; width: 150px; height: 150px; }
  .orb > * { position: absolute; border-radius: 50%; will-change: transform, opacity; }
  .halo { inset: 0; background: radial-gradient(circle, rgba(111,154,130,.5), transparent 70%);
          animation: breathe 3.6s ease-in-out infinite; }
  .ring { inset: 20px; border: 1px solid #6f9a82; box-shadow: 0 0 18px rgba(111,154,130,.5); will-change: auto; }
  .arc { inset: 18px; border: 2px solid transparent; border-top-color: rgba(111,154,130,.75);
         animation: turn 7s linear infinite; }
  .pulse { inset: 20px; border: 1px solid #6f9a82; animation: pulse 2.4s ease-out infinite; }
  .button { inset: 20px; background: #16171b; animation: button 4.2s ease-in-out infinite; }
  @keyframes breathe { 0%, 100% { transform: scale(1); opacity: .45 } 50% { transform: scale(1.18); opacity: .85 } }
  @keyframes turn { to { transform: rotate(360deg) } }
  @keyframes pulse { from { transform: scale(1); opacity: .4 } to { transform: scale(1.8); opacity: 0 } }
  @keyframes button { 0%, 100% { transform: scale(1) } 50% { transform: scale(1.02) } }
</style></head>
<body><div class="orb"><div class="halo"></div><div class="ring"></div><div class="arc"></div>
<div class="pulse"></div><div class="button"></div></div>
<script>
  const loops = document.getAnimations();
  for (const a of loops) a.pause();
  const t0 = performance.now();
  setInterval(() => { const t = Math.round((performance.now() - t0) / 200) * 200; for (const a of loops) a.currentTime = t; }, 200);
</script></body></html>)HTML";

}  // namespace

int main(int argc, char** argv) {
    using namespace tesmir::shell;
    std::optional<Rendering> forced;
    bool orb = false;
    bool main_size = false;
    const char* file = nullptr;
    const char* uri = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--rendering=")) forced = parse_rendering(arg.substr(12));
        if (arg == "--page=orb") orb = true;
        if (arg.starts_with("--file=")) file = argv[i] + 7;
        if (arg.starts_with("--uri=")) uri = argv[i] + 6;
        if (arg == "--main-size") main_size = true;
    }
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "minimal window: cannot open the display\n");
        return 1;
    }
    const Rendering rendering = forced.value_or(choose_rendering(probe_display_facts()));
    std::printf("rendering: %.*s\n", static_cast<int>(rendering_name(rendering).size()),
                rendering_name(rendering).data());
    std::fflush(stdout);

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    const bool own_page = file != nullptr || uri != nullptr;
    configure_window(GTK_WINDOW(window), orb || (own_page && !main_size) ? kTrayWindowConfig : kMainWindowConfig, "Tesmir");
    WebKitSettings* settings = new_view_settings(rendering);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    g_object_unref(settings);
    GdkRGBA transparent{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &transparent);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    if (uri != nullptr) {
        webkit_web_view_load_uri(view, uri);
    } else if (file != nullptr) {
        gchar* file_uri = g_filename_to_uri(file, nullptr, nullptr);
        webkit_web_view_load_uri(view, file_uri != nullptr ? file_uri : "about:blank");
        g_free(file_uri);
    } else {
        webkit_web_view_load_html(view, orb ? kOrbPage : kPage, "about:blank");
    }
    gtk_widget_show(window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_main();
    return 0;
}
