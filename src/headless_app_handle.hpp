// An app handle without a display: events go to a sink, an exit request is
// recorded, and windows and the tray are plain records that tests can look at.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "src/app_handle.hpp"

namespace tesmir::app {

struct HeadlessWindow {
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    double scale_factor = 1.0;
    WindowPosition position;
};

struct HeadlessTray {
    std::optional<RgbaImage> icon;
    std::string tooltip;
    TrayMenu menu;
};

class HeadlessAppHandle final : public AppHandle {
public:
    // Called for every emitted event, one call at a time (emits from several
    // threads are serialised here).
    using EventSink = std::function<void(std::string_view event, std::string_view payload)>;

    using WindowRecord = HeadlessWindow;
    using TrayRecord = HeadlessTray;

    explicit HeadlessAppHandle(EventSink sink = {});

    // Test set-up: a window or the tray icon that the operations then act on.
    void add_window(std::string label, WindowRecord record = {});
    void add_tray(TrayRecord record = {});

    [[nodiscard]] std::optional<WindowRecord> window(std::string_view label) const;
    [[nodiscard]] std::optional<TrayRecord> tray() const;
    // The code of the last exit request, if any.
    [[nodiscard]] std::optional<int> exit_code() const;

    bool emit(std::string_view event, std::string_view payload) override;
    void exit(int code) override;

    [[nodiscard]] bool has_window(std::string_view label) override;
    [[nodiscard]] std::optional<bool> is_window_visible(std::string_view label) override;
    [[nodiscard]] std::optional<double> window_scale_factor(std::string_view label) override;
    bool show_window(std::string_view label) override;
    bool hide_window(std::string_view label) override;
    bool unminimize_window(std::string_view label) override;
    bool focus_window(std::string_view label) override;
    bool set_window_position(std::string_view label, WindowPosition position) override;

    [[nodiscard]] bool has_tray() override;
    bool set_tray_icon(const RgbaImage& image) override;
    bool set_tray_tooltip(std::string_view text) override;
    bool set_tray_menu(const TrayMenu& menu) override;

private:
    // Runs `change` on the window when it exists.
    bool change_window(std::string_view label, const std::function<void(WindowRecord&)>& change);

    EventSink sink_;
    std::mutex emit_mutex_;
    mutable std::mutex mutex_;
    std::map<std::string, WindowRecord, std::less<>> windows_;
    std::optional<TrayRecord> tray_;
    std::optional<int> exit_code_;
};

}  // namespace tesmir::app
