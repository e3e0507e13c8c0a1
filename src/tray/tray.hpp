// The tray icon, its menu and its animation.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "src/app_handle.hpp"
#include "src/tray/tray_icon_event.hpp"
#include "src/tray_host.hpp"

namespace tesmir::backend {
struct AppState;
}

namespace tesmir::tray {

// Creates the tray icon with its tooltip and menu and starts the animation
// thread. The shell attaches the returned host to its app handle. Fails only
// where no tray icon can be created at all (no session bus).
//
// Bus calls on the icon are handled on the calling thread's default main
// context (the shell's event loop); the handlers reach the application
// through `app` and the exit item through `state`, which may be null.
[[nodiscard]] std::expected<std::shared_ptr<app::TrayHost>, std::string> create_tray(std::shared_ptr<app::AppHandle> app,
                                                                                  backend::AppState* state);

// The same icon without the animation thread, for whoever drives the
// animation itself (the tests do, one tick at a time).
[[nodiscard]] std::expected<std::shared_ptr<app::TrayHost>, std::string> create_tray_icon(
    const std::shared_ptr<app::AppHandle>& app, backend::AppState* state);

}  // namespace tesmir::tray
