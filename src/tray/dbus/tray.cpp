/*
 * Builds the tray on the session bus. create_tray_icon decodes the Disconnected menu and icon,
 * opens a private connection, and creates a StatusNotifierItem whose callbacks reach the app
 * handle weakly. create_tray first decodes the spinner frames, then starts a detached animation
 * thread that reads the shared tray state cell.
 */
#include "src/tray/tray.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "src/backend/app_state.hpp"
#include "src/identity/app_identity.hpp"
#include "src/tray/dbus/status_notifier_item.hpp"
#include "src/tray/tray_animation.hpp"
#include "src/tray/tray_images.hpp"
#include "src/tray/tray_menu.hpp"
#include "src/tray/tray_state.hpp"

namespace tesmir::tray {

std::expected<std::shared_ptr<app::TrayHost>, std::string> create_tray_icon(const std::shared_ptr<app::AppHandle>& app,
                                                                         backend::AppState* state) {
    // The menu and icon are built before the bus is touched, so a decode failure returns before
    // any connection is opened.
    auto menu = build_tray_menu(CoreState::Disconnected);
    if (!menu) return std::unexpected(std::move(menu.error()));
    auto icon = tray_icon_for_state(CoreState::Disconnected);
    if (!icon) return std::unexpected(std::move(icon.error()));

    auto connection = connect_session_bus();
    if (!connection) return std::unexpected(std::move(connection.error()));

    // The shell's handle holds the host, so the host holds the handle weakly.
    std::weak_ptr<app::AppHandle> weak = app;
    StatusNotifierItemSetup setup{
        .id = std::string(identity::kAppId),
        .title = std::string(identity::kAppName),
        .icon = std::move(*icon),
        .tooltip = std::string(kInitialTrayTooltip),
        .menu = std::move(*menu),
        .on_icon_event =
            [weak](const TrayIconEvent& event) {
                // Events that arrive after the handle is gone are dropped.
                if (auto handle = weak.lock()) on_tray_icon_event(*handle, event);
            },
        .on_menu_event =
            [weak, state](std::string_view item_id) {
                if (auto handle = weak.lock()) on_tray_menu_event(*handle, state, item_id);
            },
    };
    auto item = StatusNotifierItem::create(*connection, std::move(setup));
    // The item holds its own reference, so the one from connect_session_bus is dropped whether
    // creation succeeded or not.
    g_object_unref(*connection);
    if (!item) return std::unexpected(std::move(item.error()));
    return std::shared_ptr<app::TrayHost>(std::move(*item));
}

std::expected<std::shared_ptr<app::TrayHost>, std::string> create_tray(std::shared_ptr<app::AppHandle> app,
                                                                    backend::AppState* state) {
    // Decoded before anything is shown, so that a defective build fails set-up
    // instead of leaving an icon that never animates.
    auto frames = tray_spinner_frames();
    if (!frames) return std::unexpected(std::move(frames.error()));

    auto host = create_tray_icon(app, state);
    // The icon's failure is returned unchanged, and no thread is started.
    if (!host) return host;

    TrayStateCell& cell = tray_state_cell();
    try {
        // The default stop_token never has a stop requested, so the detached loop runs until the
        // process ends; a failure to start the thread aborts the program.
        std::thread(tray_animation_loop, std::move(app), std::ref(cell), std::move(*frames), std::stop_token())
            .detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "tesmir: cannot start the tray animation thread: %s\n", e.what());
        std::abort();
    }
    return host;
}

}  // namespace tesmir::tray
