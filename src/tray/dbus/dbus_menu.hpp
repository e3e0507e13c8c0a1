// The tray menu exported on the session bus as com.canonical.dbusmenu, the
// protocol StatusNotifierItem hosts use to show an item's context menu.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "src/app_handle.hpp"

namespace tesmir::tray {

inline constexpr const char* kDbusMenuPath = "/MenuBar";

class DbusMenu {
public:
    // Called with the chosen item's identifier, on the main context the menu
    // was exported from, before the host's call is answered.
    using ClickHandler = std::function<void(std::string_view item_id)>;

    // Exports `menu` at `path` on `connection`; calls are handled on the
    // calling thread's default main context.
    [[nodiscard]] static std::expected<std::unique_ptr<DbusMenu>, std::string> create(GDBusConnection* connection,
                                                                                    const char* path, app::TrayMenu menu,
                                                                                    ClickHandler on_click);
    ~DbusMenu();
    DbusMenu(const DbusMenu&) = delete;
    DbusMenu& operator=(const DbusMenu&) = delete;

    // Replaces the whole menu and tells the hosts; any thread.
    bool set_menu(const app::TrayMenu& menu);

private:
    // One menu entry as the protocol sees it; its id is its position + 1
    // (0 is the root).
    struct Entry {
        app::TrayMenuItem item;
        std::vector<unsigned char> icon_png;  // empty without an icon
    };

    DbusMenu(GDBusConnection* connection, ClickHandler on_click);
    [[nodiscard]] static std::expected<std::vector<Entry>, std::string> entries_for(const app::TrayMenu& menu);

    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                     GError** error, gpointer self);

    // The caller holds mutex_.
    [[nodiscard]] GVariant* properties_of(std::int32_t id, GVariant* names) const;
    [[nodiscard]] GVariant* layout_of(std::int32_t id, std::int32_t depth, GVariant* names) const;
    [[nodiscard]] bool has_id(std::int32_t id) const;

    void activate(std::int32_t id, std::string_view event_id);

    GDBusConnection* connection_;  // owned reference
    std::string path_;
    unsigned registration_ = 0;
    ClickHandler on_click_;

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;  // guarded by mutex_
    std::uint32_t revision_ = 1;  // guarded by mutex_
};

}  // namespace tesmir::tray
