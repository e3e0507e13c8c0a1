// The app handle of the GTK shell: every operation may come from any thread
// and is carried out on the event loop. Events and tray changes from other
// threads are queued (the caller never waits for the event loop); window
// operations wait for their answer.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "src/app_handle.hpp"
#include "src/tray_host.hpp"

namespace tesmir::shell {

class Shell;

class GtkAppHandle final : public app::AppHandle {
public:
    explicit GtkAppHandle(Shell& shell) : shell_(shell) {}

    // The tray icon the tray module created; the tray operations go to it.
    void attach_tray(std::shared_ptr<app::TrayHost> tray);

    bool emit(std::string_view event, std::string_view payload) override;
    void exit(int code) override;

    [[nodiscard]] bool has_window(std::string_view label) override;
    [[nodiscard]] std::optional<bool> is_window_visible(std::string_view label) override;
    [[nodiscard]] std::optional<double> window_scale_factor(std::string_view label) override;
    bool show_window(std::string_view label) override;
    bool hide_window(std::string_view label) override;
    bool unminimize_window(std::string_view label) override;
    bool focus_window(std::string_view label) override;
    bool set_window_position(std::string_view label, app::WindowPosition position) override;

    [[nodiscard]] bool has_tray() override;
    bool set_tray_icon(const app::RgbaImage& image) override;
    bool set_tray_tooltip(std::string_view text) override;
    bool set_tray_menu(const app::TrayMenu& menu) override;

private:
    [[nodiscard]] std::shared_ptr<app::TrayHost> tray() const;

    Shell& shell_;
    mutable std::mutex tray_mutex_;
    std::shared_ptr<app::TrayHost> tray_;
};

}  // namespace tesmir::shell
