/*
 * Exports a TrayMenu over GDBus as a flat dbusmenu tree: root id 0 holds the entries as ids 1 to
 * n, none of which has children. create encodes icons to PNG, then registers the object with a
 * vtable whose callbacks read entries_ under mutex_. set_menu swaps in new entries from any
 * thread, bumps revision_ and emits LayoutUpdated. Clicks arriving through Event or EventGroup
 * reach on_click_ via activate, outside the lock, and the destructor unregisters the object before
 * dropping the connection.
 */
#include "src/tray/dbus/dbus_menu.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "src/tray/tray_images.hpp"

namespace tesmir::tray {
namespace {

// Must match the interface name in the XML, since interface_info looks it up by this name and
// set_menu emits signals under it.
constexpr const char* kInterface = "com.canonical.dbusmenu";

// GDBus checks each call's arguments against these signatures before dispatching, so
// on_method_call can unpack parameters with fixed format strings.
constexpr const char* kIntrospection = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/>
   <arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/>
   <arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/>
   <arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/>
   <arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/>
   <arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated">
   <arg type="u" name="revision"/>
   <arg type="i" name="parent"/>
  </signal>
  <signal name="ItemActivationRequested">
   <arg type="i" name="id"/>
   <arg type="u" name="timestamp"/>
  </signal>
 </interface>
</node>)xml";

GDBusInterfaceInfo* interface_info() {
    // Parsed once and kept for the process.
    static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return g_dbus_node_info_lookup_interface(node, kInterface);
}

// An empty or missing list of names asks for every property.
bool wanted(GVariant* names, const char* key) {
    if (names == nullptr || g_variant_n_children(names) == 0) return true;
    GVariantIter iter;
    g_variant_iter_init(&iter, names);
    const gchar* name = nullptr;
    // "&s" borrows each name from `names`; the scan is linear over the requested list.
    while (g_variant_iter_next(&iter, "&s", &name)) {
        if (g_strcmp0(name, key) == 0) return true;
    }
    return false;
}

// Replies InvalidArgs for an id outside 0 to n; used where the protocol asks for an error rather
// than an empty answer.
void return_unknown_id(GDBusMethodInvocation* invocation, std::int32_t id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d",
                                          static_cast<int>(id));
}

}  // namespace

// Takes its own reference to the connection, released in the destructor, so the connection
// outlives this object.
DbusMenu::DbusMenu(GDBusConnection* connection, ClickHandler on_click)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))), on_click_(std::move(on_click)) {}

DbusMenu::~DbusMenu() {
    // Unregistering first stops GDBus from dispatching further calls to this object; a failed
    // create leaves registration_ at 0 and skips this.
    if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
    g_object_unref(connection_);
}

// Builds a fresh vector without touching members, so it needs no lock. Separators never get an
// icon even if the item has one, and one failed PNG encoding fails the whole menu.
std::expected<std::vector<DbusMenu::Entry>, std::string> DbusMenu::entries_for(const app::TrayMenu& menu) {
    std::vector<Entry> entries;
    entries.reserve(menu.size());
    for (const auto& item : menu) {
        Entry entry{item, {}};
        if (item.icon && !item.separator) {
            auto png = encode_png(*item.icon);
            if (!png) return std::unexpected(std::move(png.error()));
            entry.icon_png = std::move(*png);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::expected<std::unique_ptr<DbusMenu>, std::string> DbusMenu::create(GDBusConnection* connection, const char* path,
                                                                     app::TrayMenu menu, ClickHandler on_click) {
    // Entries are built before anything is exported, so a bad icon leaves nothing on the bus.
    auto entries = entries_for(menu);
    if (!entries) return std::unexpected(std::move(entries.error()));
    // The object lives on the heap because its address is the user data GDBus passes back to each
    // callback.
    std::unique_ptr<DbusMenu> self(new DbusMenu(connection, std::move(on_click)));
    self->path_ = path;
    self->entries_ = std::move(*entries);

    // No set_property handler: all four properties are read-only.
    static const GDBusInterfaceVTable vtable = {&DbusMenu::on_method_call, &DbusMenu::on_get_property, nullptr, {}};
    GError* error = nullptr;
    self->registration_ =
        g_dbus_connection_register_object(connection, path, interface_info(), &vtable, self.get(), nullptr, &error);
    if (self->registration_ == 0) {
        // The GError message, when present, goes into the returned text; returning destroys `self`
        // without unregistering.
        std::string text = fmt::format("cannot export the tray menu: {}", error != nullptr ? error->message : "");
        g_clear_error(&error);
        return std::unexpected(std::move(text));
    }
    return self;
}

bool DbusMenu::set_menu(const app::TrayMenu& menu) {
    // Encoding happens outside the lock so PNG work never blocks bus calls; on failure the old
    // menu stays and no signal is sent.
    auto entries = entries_for(menu);
    if (!entries) return false;
    std::uint32_t revision = 0;
    {
        std::lock_guard lock(mutex_);
        entries_ = std::move(*entries);
        // The revision is taken under the same lock as the swap, so it matches the entries;
        // revision_ starts at 1, so the first set_menu announces 2.
        revision = ++revision_;
    }
    // Parent 0 tells hosts the whole tree changed; a null destination broadcasts the signal.
    return g_dbus_connection_emit_signal(connection_, nullptr, path_.c_str(), kInterface, "LayoutUpdated",
                                         g_variant_new("(ui)", revision, 0), nullptr) != FALSE;
}

// Valid ids run from 0 (root) to the entry count, e.g. 0 to 3 with three entries; negatives fail.
bool DbusMenu::has_id(std::int32_t id) const { return id >= 0 && static_cast<std::size_t>(id) <= entries_.size(); }

// Returns a floating a{sv}; `id` must already have passed has_id. The root only says it has
// children, and a separator gets just type and visibility.
GVariant* DbusMenu::properties_of(std::int32_t id, GVariant* names) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    auto add = [&](const char* key, GVariant* value) {
        if (wanted(names, key)) {
            g_variant_builder_add(&props, "{sv}", key, value);
        } else {
            // An unwanted value is still floating, so it is sunk and released to free it.
            g_variant_unref(g_variant_ref_sink(value));
        }
    };
    if (id == 0) {
        add("children-display", g_variant_new_string("submenu"));
        return g_variant_builder_end(&props);
    }
    const Entry& entry = entries_[static_cast<std::size_t>(id) - 1];
    if (entry.item.separator) {
        add("type", g_variant_new_string("separator"));
        add("visible", g_variant_new_boolean(TRUE));
        return g_variant_builder_end(&props);
    }
    add("label", g_variant_new_string(entry.item.text.c_str()));
    add("enabled", g_variant_new_boolean(entry.item.enabled ? TRUE : FALSE));
    add("visible", g_variant_new_boolean(TRUE));
    if (!entry.icon_png.empty()) {
        // The PNG bytes go out as an "ay"; the fixed array copies them, so the variant never
        // borrows entries_.
        add("icon-data", g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, entry.icon_png.data(), entry.icon_png.size(), 1));
    }
    return g_variant_builder_end(&props);
}

// Only the root has children. Depth -1 means unlimited, 0 gives the root alone, and n gives n
// levels, e.g. depth 1 passes 0 to each entry; since entries have no children, only depth 0
// changes the answer.
GVariant* DbusMenu::layout_of(std::int32_t id, std::int32_t depth, GVariant* names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
        const std::int32_t child_depth = depth < 0 ? -1 : depth - 1;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            // Each child layout is wrapped in a variant, as the "av" type requires.
            g_variant_builder_add(&children, "v", layout_of(static_cast<std::int32_t>(i + 1), child_depth, names));
        }
    }
    return g_variant_new("(i@a{sv}av)", id, properties_of(id, names), &children);
}

void DbusMenu::activate(std::int32_t id, std::string_view event_id) {
    // Event ids other than "clicked" are ignored.
    if (event_id != "clicked") return;
    std::string item_id;
    {
        std::lock_guard lock(mutex_);
        // The id is checked again under the lock because the menu may have been replaced since the
        // caller checked it.
        if (id <= 0 || !has_id(id)) return;
        const auto& item = entries_[static_cast<std::size_t>(id) - 1].item;
        // A host may still send a click for an item it showed greyed out.
        if (item.separator || !item.enabled) return;
        // The id is copied out since entries_ may change once the lock is released.
        item_id = item.id;
    }
    // Outside the lock: the handler may well replace the menu.
    if (on_click_) on_click_(item_id);
}

void DbusMenu::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data) {
    auto* self = static_cast<DbusMenu*>(user_data);
    const std::string_view name = method;

    if (name == "GetLayout") {
        gint32 parent = 0;
        gint32 depth = 0;
        GVariant* names = nullptr;
        // "@as" hands back a new reference to `names`, released on every path below.
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
        // A unique_lock, so it can be released before the reply is sent.
        std::unique_lock lock(self->mutex_);
        if (!self->has_id(parent)) {
            lock.unlock();
            g_variant_unref(names);
            return return_unknown_id(invocation, parent);
        }
        // The revision and the layout are read under one lock, so they match; "@" takes the
        // floating layout into the reply.
        GVariant* reply = g_variant_new("(u@(ia{sv}av))", self->revision_, self->layout_of(parent, depth, names));
        lock.unlock();
        g_variant_unref(names);
        return g_dbus_method_invocation_return_value(invocation, reply);
    }

    if (name == "GetGroupProperties") {
        GVariant* ids = nullptr;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(@ai@as)", &ids, &names);
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        {
            std::lock_guard lock(self->mutex_);
            // An empty id list asks for every item, root included: ids 0 to n.
            if (g_variant_n_children(ids) == 0) {
                for (std::size_t id = 0; id <= self->entries_.size(); ++id) {
                    auto i = static_cast<std::int32_t>(id);
                    g_variant_builder_add(&out, "(i@a{sv})", i, self->properties_of(i, names));
                }
            } else {
                GVariantIter iter;
                g_variant_iter_init(&iter, ids);
                gint32 id = 0;
                while (g_variant_iter_next(&iter, "i", &id)) {
                    // Unknown ids are skipped rather than failing the call.
                    if (self->has_id(id)) g_variant_builder_add(&out, "(i@a{sv})", id, self->properties_of(id, names));
                }
            }
        }
        g_variant_unref(ids);
        g_variant_unref(names);
        return g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    }

    if (name == "GetProperty") {
        gint32 id = 0;
        const gchar* key = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &key);
        GVariant* value = nullptr;
        {
            std::lock_guard lock(self->mutex_);
            if (self->has_id(id)) {
                // Builds all properties, sinks the floating result to own it, then looks up the
                // one key; a key the item lacks, such as icon-data without an icon, leaves `value`
                // null.
                GVariant* props = g_variant_ref_sink(self->properties_of(id, nullptr));
                value = g_variant_lookup_value(props, key, nullptr);
                g_variant_unref(props);
            }
        }
        if (value == nullptr) {
            return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                         "no property %s of menu item %d", key, static_cast<int>(id));
        }
        return g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    }

    if (name == "Event") {
        gint32 id = 0;
        const gchar* event_id = nullptr;
        GVariant* data = nullptr;
        guint32 timestamp = 0;
        g_variant_get(parameters, "(i&svu)", &id, &event_id, &data, &timestamp);
        // The event data is not used.
        g_variant_unref(data);
        bool known = false;
        {
            std::lock_guard lock(self->mutex_);
            known = self->has_id(id);
        }
        if (!known) return return_unknown_id(invocation, id);
        // The click is handled before the host gets its answer.
        self->activate(id, event_id);
        return g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    if (name == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        const gchar* event_id = nullptr;
        GVariant* data = nullptr;
        guint32 timestamp = 0;
        // Events are handled in order; unknown ids go into idErrors instead of failing the whole
        // call.
        while (g_variant_iter_next(events, "(i&svu)", &id, &event_id, &data, &timestamp)) {
            g_variant_unref(data);
            bool known = false;
            {
                std::lock_guard lock(self->mutex_);
                known = self->has_id(id);
            }
            if (known) {
                self->activate(id, event_id);
            } else {
                g_variant_builder_add(&errors, "i", id);
            }
        }
        g_variant_iter_free(events);
        return g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    }

    if (name == "AboutToShow") {
        gint32 id = 0;
        g_variant_get(parameters, "(i)", &id);
        bool known = false;
        {
            std::lock_guard lock(self->mutex_);
            known = self->has_id(id);
        }
        if (!known) return return_unknown_id(invocation, id);
        // Answers FALSE; menu changes reach hosts through the LayoutUpdated signal of set_menu.
        return g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    }

    if (name == "AboutToShowGroup") {
        GVariantIter* ids = nullptr;
        g_variant_get(parameters, "(ai)", &ids);
        GVariantBuilder updates;
        GVariantBuilder errors;
        g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        {
            std::lock_guard lock(self->mutex_);
            // updatesNeeded stays empty; only unknown ids are reported.
            while (g_variant_iter_next(ids, "i", &id)) {
                if (!self->has_id(id)) g_variant_builder_add(&errors, "i", id);
            }
        }
        g_variant_iter_free(ids);
        return g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", &updates, &errors));
    }

    // Any other method name gets UnknownMethod.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                          method);
}

// Answers the four read-only properties with fixed values; IconThemePath is an empty string list.
// An unknown name sets UnknownProperty and returns null.
GVariant* DbusMenu::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                    GError** error, gpointer) {
    const std::string_view name = property;
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

}  // namespace tesmir::tray
