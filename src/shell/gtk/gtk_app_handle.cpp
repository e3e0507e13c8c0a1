/*
 * Forwards the app handle to the Shell from any thread. Window queries go through call_on_main, so
 * the caller blocks until the event loop answers; exit is posted; emit goes straight to the
 * shell's queue. Tray calls copy the host pointer under the mutex, then act at once on the event
 * loop or post a copy of their arguments.
 */
#include "src/shell/gtk/gtk_app_handle.hpp"

#include <string>
#include <utility>

#include "src/shell/gtk/main_thread.hpp"
#include "src/shell/gtk/shell.hpp"

namespace tesmir::shell {

void GtkAppHandle::attach_tray(std::shared_ptr<app::TrayHost> tray) {
    std::lock_guard lock(tray_mutex_);
    tray_ = std::move(tray);
}

// Returns a copy, so a posted tray change keeps its host alive even if attach_tray replaces it
// meanwhile.
std::shared_ptr<app::TrayHost> GtkAppHandle::tray() const {
    std::lock_guard lock(tray_mutex_);
    return tray_;
}

bool GtkAppHandle::emit(std::string_view event, std::string_view payload) {
    // Engine output arrives on reader threads: the shell's bounded queue
    // takes it in order and the event loop hands it on.
    shell_.emit(event, payload);
    // True whatever the shell did with the event.
    return true;
}

void GtkAppHandle::exit(int code) {
    // Posted even from the event loop, so the exit request runs after the current handler.
    post_to_main([this, code] { shell_.request_exit(code); });
}

bool GtkAppHandle::has_window(std::string_view label) {
    // Capturing by reference holds because call_on_main waits for the lambda to finish.
    return call_on_main([&] { return shell_.find_window(label) != nullptr; });
}

std::optional<bool> GtkAppHandle::is_window_visible(std::string_view label) {
    return call_on_main([&] { return shell_.is_window_visible(label); });
}

std::optional<double> GtkAppHandle::window_scale_factor(std::string_view label) {
    return call_on_main([&] { return shell_.window_scale_factor(label); });
}

bool GtkAppHandle::show_window(std::string_view label) {
    return call_on_main([&] { return shell_.show_window(label); });
}

bool GtkAppHandle::hide_window(std::string_view label) {
    return call_on_main([&] { return shell_.hide_window(label); });
}

bool GtkAppHandle::unminimize_window(std::string_view label) {
    return call_on_main([&] { return shell_.unminimize_window(label); });
}

bool GtkAppHandle::focus_window(std::string_view label) {
    return call_on_main([&] { return shell_.focus_window(label); });
}

bool GtkAppHandle::set_window_position(std::string_view label, app::WindowPosition position) {
    return call_on_main([&] { return shell_.set_window_position(label, position); });
}

bool GtkAppHandle::has_tray() { return tray() != nullptr; }

// The tray's look changes on the event loop, so the animation thread never
// waits for it (a connect holds that loop for seconds).
bool GtkAppHandle::set_tray_icon(const app::RgbaImage& image) {
    auto host = tray();
    if (!host) return false;
    if (on_main_thread()) return host->set_icon(image);
    // Off the event loop, true only means the change was queued; set_icon's own result is
    // discarded. The image is copied since the caller's may not outlive the post.
    post_to_main([host, image] { (void)host->set_icon(image); });
    return true;
}

bool GtkAppHandle::set_tray_tooltip(std::string_view text) {
    auto host = tray();
    if (!host) return false;
    if (on_main_thread()) return host->set_tooltip(text);
    // The text is copied because the caller's view may dangle before the post runs.
    post_to_main([host, text = std::string(text)] { (void)host->set_tooltip(text); });
    return true;
}

bool GtkAppHandle::set_tray_menu(const app::TrayMenu& menu) {
    auto host = tray();
    if (!host) return false;
    if (on_main_thread()) return host->set_menu(menu);
    post_to_main([host, menu] { (void)host->set_menu(menu); });
    return true;
}

}  // namespace tesmir::shell
