// The tray's context menu: built afresh for every state code, and its handler.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/core_state.hpp"
#include "src/app_handle.hpp"

namespace tesmir::backend {
struct AppState;
}

namespace tesmir::tray {

inline constexpr std::string_view kTrayShowId = "tray_show";
inline constexpr std::string_view kTrayConnectId = "tray_connect";
inline constexpr std::string_view kTrayDisconnectId = "tray_disconnect";
inline constexpr std::string_view kTrayQuitId = "tray_quit";

// Open, connect, disconnect, a separator, exit. Connect is enabled unless the
// code is connecting or connected, disconnect only then. Fails with the
// image error when an icon does not decode.
[[nodiscard]] std::expected<app::TrayMenu, std::string> build_tray_menu(core::CoreState code);

// The menu's handler: the chosen item's identifier. Connect and disconnect
// only raise events for the main window's page; exit disconnects and exits 0.
// Unknown identifiers do nothing.
void on_tray_menu_event(app::AppHandle& app, backend::AppState* state, std::string_view item_id);

}  // namespace tesmir::tray
