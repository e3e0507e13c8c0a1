// The reference for the real-window benchmarks: one window with the main
// window's set-up (frameless, transparent, 1120x740, centred, the same web
// view settings and drawing choice) showing a small static page, and nothing
// else: no bridge, no tray, no second window.
//
//   tesmir-minimal-window [--rendering=gpu|cpu] [--page=static|orb] [--file=PAGE.html|--uri=URI [--main-size]]
//
// --page=orb shows instead, in a window of the popup's size, the popup's
// connected orb drawn the cheapest way the page can draw it: its four endless
// loops on transform and opacity only, each on a layer of its own, drawn five
// times a second by writing their transform and opacity, as the page draws
// them. It is what the popup costs at best, for each way of drawing.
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
#include "src/shell/gtk/window_setup.hpp"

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
  .halo { inset: 0; background: radial-gradient(circle, rgba(111,154,130,.5), transparent 70%); }
  .ring { inset: 20px; border: 1px solid #6f9a82; box-shadow: 0 0 18px rgba(111,154,130,.5); will-change: auto; }
  .arc { inset: 18px; border: 2px solid transparent; border-top-color: rgba(111,154,130,.75); }
  .pulse { inset: 20px; border: 1px solid #6f9a82; }
  .button { inset: 20px; background: #16171b; }
</style></head>
<body><div class="orb"><div class="halo"></div><div class="ring"></div><div class="arc"></div>
<div class="pulse"></div><div class="button"></div></div>
<script>
  // ease-in-out and ease-out as cubic Bezier curves: x(t) is halved towards x.
  const curve = (x1, y1, x2, y2) => (x) => {
    const at = (a, b, t) => 3 * a * t * (1 - t) * (1 - t) + 3 * b * t * t * (1 - t) + t * t * t;
    let lo = 0, hi = 1;
    for (let i = 0; i < 32; i++) { const mid = (lo + hi) / 2; if (at(x1, x2, mid) < x) lo = mid; else hi = mid; }
    return at(y1, y2, (lo + hi) / 2);
  };
  const inOut = curve(0.42, 0, 0.58, 1), out = curve(0, 0, 0.58, 1);
  const there = (p) => (p < 0.5 ? inOut(p * 2) : 1 - inOut((p - 0.5) * 2));
  const [halo, arc, pulse, button] = ['.halo', '.arc', '.pulse', '.button'].map((s) => document.querySelector(s));
  const t0 = performance.now();
  const draw = () => {
    const t = Math.round((performance.now() - t0) / 200) * 200;
    const h = there((t % 3600) / 3600);
    halo.style.transform = `scale(${1 + 0.18 * h})`;
    halo.style.opacity = String(0.45 + 0.4 * h);
    arc.style.transform = `rotate(${((t % 7000) / 7000) * 360}deg)`;
    const p = out((t % 2400) / 2400);
    pulse.style.transform = `scale(${1 + 0.8 * p})`;
    pulse.style.opacity = String(0.4 * (1 - p));
    button.style.transform = `scale(${1 + 0.02 * there((t % 4200) / 4200)})`;
  };
  draw();
  setInterval(draw, 200);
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
