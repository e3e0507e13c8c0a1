/*
 * Windows and the tray are plain records held under one mutex, and emitted events go to a
 * caller-supplied sink under a second one. Tests create records with add_window and add_tray,
 * drive the AppHandle operations, then read copies back through window, tray and exit_code. An
 * operation on a label that was never added, or on the tray before add_tray, reports false or
 * nullopt.
 */
#include "src/headless_app_handle.hpp"

#include <utility>

namespace tesmir::app {

HeadlessAppHandle::HeadlessAppHandle(EventSink sink) : sink_(std::move(sink)) {}

void HeadlessAppHandle::add_window(std::string label, WindowRecord record) {
    std::lock_guard lock(mutex_);
    // A second add under the same label replaces the earlier record.
    windows_.insert_or_assign(std::move(label), record);
}

void HeadlessAppHandle::add_tray(TrayRecord record) {
    std::lock_guard lock(mutex_);
    tray_ = std::move(record);
}

std::optional<HeadlessAppHandle::WindowRecord> HeadlessAppHandle::window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    // The record is returned by value, so callers get a snapshot that later changes do not touch.
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

std::optional<HeadlessAppHandle::TrayRecord> HeadlessAppHandle::tray() const {
    std::lock_guard lock(mutex_);
    return tray_;
}

std::optional<int> HeadlessAppHandle::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

bool HeadlessAppHandle::emit(std::string_view event, std::string_view payload) {
    // Sink calls are serialised on their own mutex rather than mutex_, so a slow sink does not
    // block window or tray access. The sink must not call emit, because the lock is not recursive.
    // With no sink the event is dropped but still reported as sent.
    std::lock_guard lock(emit_mutex_);
    if (sink_) sink_(event, payload);
    return true;
}

void HeadlessAppHandle::exit(int code) {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
}

bool HeadlessAppHandle::change_window(std::string_view label, const std::function<void(WindowRecord&)>& change) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    // The change runs while mutex_ is held, so it must not call back into this handle.
    change(it->second);
    return true;
}

bool HeadlessAppHandle::has_window(std::string_view label) { return window(label).has_value(); }

std::optional<bool> HeadlessAppHandle::is_window_visible(std::string_view label) {
    auto record = window(label);
    if (!record) return std::nullopt;
    return record->visible;
}

std::optional<double> HeadlessAppHandle::window_scale_factor(std::string_view label) {
    auto record = window(label);
    if (!record) return std::nullopt;
    return record->scale_factor;
}

bool HeadlessAppHandle::show_window(std::string_view label) {
    return change_window(label, [](WindowRecord& w) { w.visible = true; });
}

bool HeadlessAppHandle::hide_window(std::string_view label) {
    return change_window(label, [](WindowRecord& w) {
        // Hiding also drops the window's focus.
        w.visible = false;
        w.focused = false;
    });
}

bool HeadlessAppHandle::unminimize_window(std::string_view label) {
    return change_window(label, [](WindowRecord& w) { w.minimized = false; });
}

bool HeadlessAppHandle::focus_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    // Every other window loses focus first, so after a successful call exactly one record is
    // focused. This is done inline rather than through change_window because it touches all
    // records.
    for (auto& [name, record] : windows_) record.focused = false;
    it->second.focused = true;
    return true;
}

bool HeadlessAppHandle::set_window_position(std::string_view label, WindowPosition position) {
    return change_window(label, [position](WindowRecord& w) { w.position = position; });
}

bool HeadlessAppHandle::has_tray() {
    std::lock_guard lock(mutex_);
    return tray_.has_value();
}

bool HeadlessAppHandle::set_tray_icon(const RgbaImage& image) {
    std::lock_guard lock(mutex_);
    if (!tray_) return false;
    tray_->icon = image;
    return true;
}

bool HeadlessAppHandle::set_tray_tooltip(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (!tray_) return false;
    tray_->tooltip = std::string(text);
    return true;
}

bool HeadlessAppHandle::set_tray_menu(const TrayMenu& menu) {
    std::lock_guard lock(mutex_);
    if (!tray_) return false;
    tray_->menu = menu;
    return true;
}

}  // namespace tesmir::app
