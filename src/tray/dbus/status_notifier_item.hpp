// The tray icon on the session bus: an org.kde.StatusNotifierItem with its
// menu exported as com.canonical.dbusmenu, registered with the desktop's
// StatusNotifierWatcher whenever one is (or later becomes) present.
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
#include "src/tray/dbus/dbus_menu.hpp"
#include "src/tray/tray_icon_event.hpp"
#include "src/tray_host.hpp"

namespace tesmir::tray {

inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
inline constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// RGBA rows to the item's pixmap form: ARGB32 in network byte order.
[[nodiscard]] std::vector<unsigned char> argb32_network_order(const app::RgbaImage& image);

// A connection of our own to the session bus. Fails with a text naming the
// session bus when there is none to reach.
[[nodiscard]] std::expected<GDBusConnection*, std::string> connect_session_bus();

struct StatusNotifierItemSetup {
    std::string id;     // the item's Id
    std::string title;  // its Title
    app::RgbaImage icon;
    std::string tooltip;
    app::TrayMenu menu;
    // Run on the main context the item was created on, before the host's call
    // is answered.
    std::function<void(const TrayIconEvent&)> on_icon_event;
    std::function<void(std::string_view item_id)> on_menu_event;
};

class StatusNotifierItem final : public app::TrayHost {
public:
    // Owns a well-known name on `connection`, exports the item and its menu
    // and watches for a StatusNotifierWatcher. Bus calls are handled on the
    // calling thread's default main context, which must be running for the
    // item to answer.
    [[nodiscard]] static std::expected<std::shared_ptr<StatusNotifierItem>, std::string> create(
        GDBusConnection* connection, StatusNotifierItemSetup setup);
    ~StatusNotifierItem() override;
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // Any thread: each stores the value and signals the hosts.
    bool set_icon(const app::RgbaImage& image) override;
    bool set_tooltip(std::string_view text) override;
    bool set_menu(const app::TrayMenu& menu) override;

    // The name the item registers with the watcher.
    [[nodiscard]] const std::string& bus_name() const noexcept { return bus_name_; }

private:
    StatusNotifierItem(GDBusConnection* connection, StatusNotifierItemSetup setup);

    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                     GError** error, gpointer self);
    static void on_watcher_appeared(GDBusConnection* connection, const gchar* name, const gchar* owner, gpointer self);

    bool emit(const char* signal, GVariant* parameters = nullptr);

    GDBusConnection* connection_;  // owned reference
    StatusNotifierItemSetup setup_;
    std::string bus_name_;
    unsigned registration_ = 0;
    unsigned watch_ = 0;
    std::unique_ptr<DbusMenu> menu_;

    mutable std::mutex mutex_;
    std::vector<unsigned char> icon_argb_;  // guarded by mutex_
    std::int32_t icon_width_ = 0;           // guarded by mutex_
    std::int32_t icon_height_ = 0;          // guarded by mutex_
    std::string tooltip_;                   // guarded by mutex_
};

}  // namespace tesmir::tray
