// The tray icon, its menu and its animation.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "src/app_handle.hpp"
#include "src/tray_host.hpp"

namespace tesmir::backend {
struct AppState;
}

namespace tesmir::tray {

// Creates the tray icon with its tooltip and menu and starts the animation
// thread. The shell attaches the returned host to its app handle. Fails only
// where no tray icon can be created at all.
[[nodiscard]] std::expected<std::shared_ptr<app::TrayHost>, std::string> create_tray(std::shared_ptr<app::AppHandle> app,
                                                                                  backend::AppState* state);

}  // namespace tesmir::tray
