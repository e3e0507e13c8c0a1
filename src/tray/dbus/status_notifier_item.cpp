/*
 * Exports a tray icon on a session-bus connection as an org.kde.StatusNotifierItem object, with a
 * com.canonical.dbusmenu menu beside it. create builds the item and exports the menu. It then
 * registers the object with a vtable whose two static handlers receive the raw item pointer,
 * claims a per-process well-known name, and watches for a StatusNotifierWatcher, sending that name
 * to each watcher that appears. Hosts read the icon and tooltip through on_get_property, while
 * set_icon and set_tooltip replace them from any thread under mutex_ and announce the change with
 * a signal. The destructor undoes these steps, starting with the watch.
 */
#include "src/tray/dbus/status_notifier_item.hpp"

#include <atomic>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "platform/process.hpp"

namespace tesmir::tray {
namespace {

constexpr const char* kIntrospection = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <method name="ContextMenu">
   <arg name="x" type="i" direction="in"/>
   <arg name="y" type="i" direction="in"/>
  </method>
  <method name="Activate">
   <arg name="x" type="i" direction="in"/>
   <arg name="y" type="i" direction="in"/>
  </method>
  <method name="SecondaryActivate">
   <arg name="x" type="i" direction="in"/>
   <arg name="y" type="i" direction="in"/>
  </method>
  <method name="Scroll">
   <arg name="delta" type="i" direction="in"/>
   <arg name="orientation" type="s" direction="in"/>
  </method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus">
   <arg name="status" type="s"/>
  </signal>
 </interface>
</node>)xml";

// The XML is parsed once, on the first call, and the node info is kept for the life of the
// process; the returned interface info describes the properties, methods and signals that the
// vtable handlers answer.
GDBusInterfaceInfo* interface_info() {
    static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return g_dbus_node_info_lookup_interface(node, kItemInterface);
}

// A floating empty a(iiay) value, used for the pixmap properties and for the tooltip's icon, none
// of which this item fills.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Gives an empty text when a call failed without setting an error.
std::string error_text(GError* error) { return error != nullptr ? std::string(error->message) : std::string(); }

// Completion of the asynchronous RegisterStatusNotifierItem call: a reply is only released, and a
// failure is logged to stderr.
void on_registered(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) {
        g_variant_unref(reply);
        return;
    }
    // The icon stays exported; the next watcher that appears gets it.
    std::fprintf(stderr, "tesmir: tray icon not registered with the StatusNotifierWatcher: %s\n",
                 error_text(error).c_str());
    g_clear_error(&error);
}

}  // namespace

// Reorders each RGBA pixel to A, R, G, B, so bytes (10, 20, 30, 255) become (255, 10, 20, 30). The
// output has the input's size, and the bytes of a trailing group shorter than four stay zero,
// because the loop stops when fewer than four remain.
std::vector<unsigned char> argb32_network_order(const app::RgbaImage& image) {
    std::vector<unsigned char> out(image.pixels.size());
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        out[i] = image.pixels[i + 3];
        out[i + 1] = image.pixels[i];
        out[i + 2] = image.pixels[i + 1];
        out[i + 3] = image.pixels[i + 2];
    }
    return out;
}

// Opens a private connection: the address is looked up, then the two flags make GDBus authenticate
// and send Hello, so the connection gets a unique name and can own names. Each failure frees its
// error and returns the same text prefix; on success the caller owns the returned reference.
std::expected<GDBusConnection*, std::string> connect_session_bus() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) {
        std::string text = fmt::format("cannot create the tray icon: no session bus: {}", error_text(error));
        g_clear_error(&error);
        return std::unexpected(std::move(text));
    }
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // The address is needed only for the connect call, so it is freed before the result is
    // checked.
    g_free(address);
    if (connection == nullptr) {
        std::string text = fmt::format("cannot create the tray icon: no session bus: {}", error_text(error));
        g_clear_error(&error);
        return std::unexpected(std::move(text));
    }
    return connection;
}

// Takes its own reference to the connection, released in the destructor, so the caller may drop
// theirs once create returns.
StatusNotifierItem::StatusNotifierItem(GDBusConnection* connection, StatusNotifierItemSetup setup)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))), setup_(std::move(setup)) {}

// Stops the watch first, so on_watcher_appeared no longer runs with this pointer, then removes the
// exported object so the handlers stop receiving it.
StatusNotifierItem::~StatusNotifierItem() {
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
    menu_.reset();
    // bus_name_ is set only after RequestName made this item the owner, so a name held by another
    // owner is never released; the call is sent without waiting for a reply.
    if (!bus_name_.empty()) {
        g_dbus_connection_call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "ReleaseName", g_variant_new("(s)", bus_name_.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
    // Dropped last because each step above uses the connection.
    g_object_unref(connection_);
}

std::expected<std::shared_ptr<StatusNotifierItem>, std::string> StatusNotifierItem::create(
    GDBusConnection* connection, StatusNotifierItemSetup setup) {
    // Copied out before setup is moved into the object, because DbusMenu takes its own menu and
    // menu-event callback.
    auto on_menu_event = setup.on_menu_event;
    auto menu_items = setup.menu;
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<StatusNotifierItem> self(new StatusNotifierItem(connection, std::move(setup)));
    // The icon and tooltip are copied into the mutex-guarded fields that on_get_property and the
    // setters use; no lock is taken yet because no other thread has the item.
    self->icon_argb_ = argb32_network_order(self->setup_.icon);
    self->icon_width_ = static_cast<std::int32_t>(self->setup_.icon.width);
    self->icon_height_ = static_cast<std::int32_t>(self->setup_.icon.height);
    self->tooltip_ = self->setup_.tooltip;

    auto menu = DbusMenu::create(connection, kDbusMenuPath, std::move(menu_items), std::move(on_menu_event));
    // On any failure from here, the returned error drops self, and the destructor undoes whatever
    // of the registration and name was already set.
    if (!menu) return std::unexpected(std::move(menu.error()));
    self->menu_ = std::move(*menu);

    // Static because GDBus keeps the vtable pointer for as long as the object is registered; there
    // is no set_property handler since every property is read-only.
    static const GDBusInterfaceVTable vtable = {&StatusNotifierItem::on_method_call,
                                                &StatusNotifierItem::on_get_property, nullptr, {}};
    GError* error = nullptr;
    // The raw pointer is the user data of every handler call; the destructor unregisters the
    // object before the item is freed.
    self->registration_ =
        g_dbus_connection_register_object(connection, kItemPath, interface_info(), &vtable, self.get(), nullptr, &error);
    if (self->registration_ == 0) {
        std::string text = fmt::format("cannot create the tray icon: {}", error_text(error));
        g_clear_error(&error);
        return std::unexpected(std::move(text));
    }

    // The name hosts know an item by: org.kde.StatusNotifierItem-PID-N.
    static std::atomic<unsigned> counter{0};
    // The atomic counter keeps the names of several items in one process distinct: the first gets
    // suffix 1, the second 2.
    std::string name = fmt::format("org.kde.StatusNotifierItem-{}-{}", platform::current_process_id(), ++counter);
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name.c_str(), 4u /* DO_NOT_QUEUE */),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
        std::string text = fmt::format("cannot create the tray icon: {}", error_text(error));
        g_clear_error(&error);
        return std::unexpected(std::move(text));
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    // Any other answer fails creation without setting bus_name_.
    if (answer != 1 /* PRIMARY_OWNER */) {
        return std::unexpected(fmt::format("cannot create the tray icon: the name {} is taken", name));
    }
    // The name is stored before the watch starts, because on_watcher_appeared sends bus_name_ to
    // each watcher and the watch may fire as soon as the main context runs.
    self->bus_name_ = std::move(name);

    // Panels often start after the applications at login, and may restart:
    // every watcher that appears gets the item.
    self->watch_ = g_bus_watch_name_on_connection(connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  &StatusNotifierItem::on_watcher_appeared, nullptr, self.get(), nullptr);
    return self;
}

// Runs when the watcher name gains an owner, including right away if one already exists; the
// registration call goes to that owner's unique name and is answered through on_registered.
void StatusNotifierItem::on_watcher_appeared(GDBusConnection* connection, const gchar*, const gchar* owner,
                                             gpointer user_data) {
    auto* self = static_cast<StatusNotifierItem*>(user_data);
    g_dbus_connection_call(connection, owner, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           &on_registered, nullptr);
}

// A null destination broadcasts the signal to every listener; the result is false when GDBus
// rejects the emission, and the signals sent here carry no arguments.
bool StatusNotifierItem::emit(const char* signal, GVariant* parameters) {
    return g_dbus_connection_emit_signal(connection_, nullptr, kItemPath, kItemInterface, signal, parameters, nullptr) !=
           FALSE;
}

bool StatusNotifierItem::set_icon(const app::RgbaImage& image) {
    // Rejects pixel data whose length is not width × height × 4: a 22 × 22 icon needs 1936 bytes.
    if (image.pixels.size() != std::size_t{image.width} * image.height * 4) return false;
    {
        // The lock covers only the stored copy; the signal is emitted after it is released, and
        // hosts then fetch IconPixmap, which takes the same lock.
        std::lock_guard lock(mutex_);
        icon_argb_ = argb32_network_order(image);
        icon_width_ = static_cast<std::int32_t>(image.width);
        icon_height_ = static_cast<std::int32_t>(image.height);
    }
    return emit("NewIcon");
}

bool StatusNotifierItem::set_tooltip(std::string_view text) {
    {
        std::lock_guard lock(mutex_);
        tooltip_ = std::string(text);
    }
    // Same pattern as set_icon: store under the lock, then announce.
    return emit("NewToolTip");
}

// The menu lives in DbusMenu, which does its own storing and signalling.
bool StatusNotifierItem::set_menu(const app::TrayMenu& menu) { return menu_->set_menu(menu); }

// Every call, whatever the method, is answered with an empty reply.
void StatusNotifierItem::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data) {
    auto* self = static_cast<StatusNotifierItem*>(user_data);
    const std::string_view name = method;
    TrayIconEvent event;
    // Activate maps to the left button, SecondaryActivate to the middle and ContextMenu to the
    // right; the event keeps its default kind Click and state Up.
    if (name == "Activate" || name == "SecondaryActivate" || name == "ContextMenu") {
        gint32 x = 0;
        gint32 y = 0;
        // The coordinates arrive as int32 and are widened into the event's double fields.
        g_variant_get(parameters, "(ii)", &x, &y);
        event.button = name == "Activate"            ? MouseButton::Left
                       : name == "SecondaryActivate" ? MouseButton::Middle
                                                     : MouseButton::Right;
        event.x = x;
        event.y = y;
        // Hosts send these on the release of the button.
        if (self->setup_.on_icon_event) self->setup_.on_icon_event(event);
    }
    // Scroll means nothing to this icon.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Constant and setup-derived properties are answered before the lock is taken; only IconPixmap and
// ToolTip read fields that the setters change.
GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                              const gchar* property, GError** error, gpointer user_data) {
    auto* self = static_cast<StatusNotifierItem*>(user_data);
    const std::string_view name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(self->setup_.id.c_str());
    if (name == "Title") return g_variant_new_string(self->setup_.title.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "Menu") return g_variant_new_object_path(kDbusMenuPath);
    // A left click is Activate, not the menu.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName") {
        // The item is shown by pixmap only, so every name property is an empty string.
        return g_variant_new_string("");
    }
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();

    // Held until return, so the pixmap bytes and tooltip text are put into the GVariant while no
    // setter can replace them.
    std::lock_guard lock(self->mutex_);
    if (name == "IconPixmap") {
        GVariantBuilder pixmaps;
        g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
        // A single pixmap entry of width, height and the ARGB bytes; g_variant_new_fixed_array
        // copies the bytes, so the value outlives the lock.
        g_variant_builder_add(&pixmaps, "(ii@ay)", self->icon_width_, self->icon_height_,
                              g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, self->icon_argb_.data(),
                                                        self->icon_argb_.size(), 1));
        return g_variant_builder_end(&pixmaps);
    }
    if (name == "ToolTip") {
        // The tooltip structure carries the text in its third field; the icon name, icon pixmaps
        // and description stay empty.
        return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), self->tooltip_.c_str(), "");
    }
    // Reached only for a name that none of the branches above handles.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

}  // namespace tesmir::tray
