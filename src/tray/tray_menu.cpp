/*
 * Builds the tray's context menu for a connection state code and dispatches the identifier of a
 * chosen item. The menu comes from a fixed table of four entries whose enabled flags follow the
 * code, with a separator added before the exit entry. Each entry's icon is decoded through
 * tray_menu_icon, and chosen items are matched against the same identifier constants.
 */
#include "src/tray/tray_menu.hpp"

#include <utility>

#include "src/commands/app_actions.hpp"
#include "src/tray/tray_icon_event.hpp"
#include "src/tray/tray_images.hpp"
#include "src/tray/tray_state.hpp"

namespace tesmir::tray {

std::expected<app::TrayMenu, std::string> build_tray_menu(CoreState code) {
    // Connecting counts as busy too, so while a connection is being made only disconnect is
    // offered.
    const bool busy = code == CoreState::Connecting || code == CoreState::Connected;
    struct Entry {
        std::string_view id;
        std::string_view text;
        MenuIcon icon;
        bool enabled;
    };
    const Entry entries[] = {
        {kTrayShowId, "Открыть Tesmir", MenuIcon::Show, true},
        {kTrayConnectId, "Подключиться", MenuIcon::Connect, !busy},
        {kTrayDisconnectId, "Отключиться", MenuIcon::Disconnect, busy},
        {kTrayQuitId, "Выход", MenuIcon::Quit, true},
    };

    app::TrayMenu menu;
    for (const auto& entry : entries) {
        // The separator is pushed just before the exit entry, so it sits between disconnect and
        // exit.
        if (entry.id == kTrayQuitId) {
            app::TrayMenuItem separator;
            separator.separator = true;
            menu.push_back(std::move(separator));
        }
        auto icon = tray_menu_icon(entry.icon);
        // One icon that does not decode fails the whole menu; no partial menu is returned.
        if (!icon) return std::unexpected(std::move(icon.error()));
        app::TrayMenuItem item;
        item.id = std::string(entry.id);
        item.text = std::string(entry.text);
        item.icon = std::move(*icon);
        item.enabled = entry.enabled;
        menu.push_back(std::move(item));
    }
    return menu;
}

void on_tray_menu_event(app::AppHandle& app, backend::AppState* state, std::string_view item_id) {
    if (item_id == kTrayShowId) {
        show_main_window(app);
    } else if (item_id == kTrayConnectId) {
        (void)app.emit("tray-connect", "null");
    } else if (item_id == kTrayDisconnectId) {
        (void)app.emit("tray-disconnect", "null");
    } else if (item_id == kTrayQuitId) {
        app::disconnect_and_exit(&app, state);
    }
}

}  // namespace tesmir::tray
