/*
 * Tests the tray's StatusNotifierItem and its dbusmenu over a real session bus, reading them the
 * way a panel does. TrayBusTest builds an AppState around a counting backend and a headless test
 * handle whose tasks run on the BusLoop thread. The item, the watcher and each update_tray call
 * are created or run on that thread through loop.run, while the test's own reads and clicks go
 * over a separate connection and wait for the reply. Helpers turn properties, icon pixmaps and the
 * menu layout into plain structs that tests compare with expected values. The last tests need no
 * item: one checks the pixel conversion and one checks failure without a bus.
 */
#include "src/tray/dbus/status_notifier_item.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "bus_fixture.hpp"
#include "src/backend/app_state.hpp"
#include "src/commands/commands.hpp"
#include "src/tray/tray.hpp"
#include "src/tray/tray_animation.hpp"
#include "src/tray/tray_images.hpp"
#include "src/tray/tray_menu.hpp"
#include "src/tray/update_tray.hpp"
#include "tray_test_handle.hpp"

namespace tesmir::tray {
namespace {

using testing::BusLoop;
using testing::Emitted;
using testing::TestHandle;
using testing::TestWatcher;

// One IconPixmap entry as read back from the bus: its size and its ARGB bytes.
struct Pixmap {
    std::int32_t width;
    std::int32_t height;
    std::vector<unsigned char> argb;
    bool operator==(const Pixmap&) const = default;
};

// One top-level menu entry; the reader fills in enabled=true and no separator or icon when the
// host's properties leave them out.
struct MenuEntry {
    std::int32_t id;
    std::string label;
    bool enabled;
    bool separator;
    bool has_icon;
    bool operator==(const MenuEntry&) const = default;
};

// Only disconnect matters to these tests, and it just counts; connect always fails and status is
// empty.
class CountingBackend final : public backend::Backend {
public:
    backend::StatusResult connect(const std::shared_ptr<backend::EventSink>&, const core::Profile&,
                                  const core::TunOptions&) override {
        return std::unexpected(std::string("unused"));
    }
    backend::StatusResult disconnect() override {
        ++disconnects;
        return backend::CoreStatus{};
    }
    backend::CoreStatus status() override { return {}; }
    // Counted on the loop's thread, read by the test after the bus reply.
    std::atomic<int> disconnects = 0;
};

// Builds the expected pixmap through the same ARGB conversion the item uses, so icon tests compare
// bus output with known images.
Pixmap pixmap_of(const app::RgbaImage& image) {
    return {static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height),
            argb32_network_order(image)};
}

class TrayBusTest : public ::testing::Test {
protected:
    // AppState owns the backend; the raw pointer kept here is only for reading the disconnect
    // count. The handle gets a main and a tray window, which the click and popup tests look up by
    // name.
    TrayBusTest() {
        auto owned = std::make_unique<CountingBackend>();
        backend = owned.get();
        state = std::make_unique<backend::AppState>("/data", "/bin/sing-box", "/bin/xray", std::move(owned));
        app->headless().add_window("main", testing::window_record(false, true));
        app->headless().add_window("tray", testing::window_record(false, false, 1.25));
    }
    // The host and watcher were made on the loop's thread and are destroyed there, before the
    // test's connection is released; the loop, declared first, goes last.
    ~TrayBusTest() override {
        loop.run([&] {
            host.reset();
            watcher.reset();
        });
        g_object_unref(bus);
    }

    void start_watcher() {
        loop.run([&] { watcher = std::make_unique<TestWatcher>(bus); });
    }

    // The item with the handle attached, as the shell attaches it.
    void create_item() {
        // An ASSERT inside the lambda returns only from the lambda, so host is checked again
        // outside it.
        loop.run([&] {
            auto created = create_tray_icon(app, state.get());
            ASSERT_TRUE(created) << created.error();
            host = *created;
        });
        ASSERT_TRUE(host);
        // The handle is attached after creation and outside the loop, mirroring the shell's order.
        app->attach(host);
        name = std::dynamic_pointer_cast<StatusNotifierItem>(host)->bus_name();
    }

    // Reads one property through Properties.Get and unwraps the variant; the caller owns the
    // result, which is null when the call failed.
    GVariant* property(const char* path, const char* interface, const char* key) {
        GVariant* reply = testing::call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                                        g_variant_new("(ss)", interface, key), "(v)");
        if (reply == nullptr) return nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }

    std::string item_string(const char* key) {
        GVariant* value = property(kItemPath, kItemInterface, key);
        if (value == nullptr) return "<none>";
        std::string out;
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
            out = g_variant_get_boolean(value) ? "true" : "false";
        } else {
            out = g_variant_get_string(value, nullptr);
        }
        g_variant_unref(value);
        return out;
    }

    std::string tooltip_title() {
        GVariant* value = property(kItemPath, kItemInterface, "ToolTip");
        if (value == nullptr) return "<none>";
        const gchar* title = nullptr;
        // The tooltip's title is its third field.
        g_variant_get_child(value, 2, "&s", &title);
        std::string out = title;
        g_variant_unref(value);
        return out;
    }

    std::vector<Pixmap> icon() {
        std::vector<Pixmap> out;
        GVariant* value = property(kItemPath, kItemInterface, "IconPixmap");
        if (value == nullptr) return out;
        GVariantIter iter;
        g_variant_iter_init(&iter, value);
        gint32 w = 0;
        gint32 h = 0;
        GVariant* bytes = nullptr;
        // Each entry is (ii@ay); the bytes are copied out before their variant is released.
        while (g_variant_iter_next(&iter, "(ii@ay)", &w, &h, &bytes)) {
            gsize n = 0;
            const auto* data = static_cast<const unsigned char*>(g_variant_get_fixed_array(bytes, &n, 1));
            out.push_back({w, h, std::vector<unsigned char>(data, data + n)});
            g_variant_unref(bytes);
        }
        g_variant_unref(value);
        return out;
    }

    // The menu as a host reads it, and its revision.
    std::pair<std::uint32_t, std::vector<MenuEntry>> menu() {
        std::vector<MenuEntry> out;
        const gchar* const no_names[] = {nullptr};
        // GetLayout from the root id 0 with depth -1 and an empty list of property names.
        GVariant* reply = testing::call(bus, name, kDbusMenuPath, "com.canonical.dbusmenu", "GetLayout",
                                        g_variant_new("(ii^as)", 0, -1, no_names), "(u(ia{sv}av))");
        if (reply == nullptr) return {0, out};
        guint32 revision = 0;
        GVariant* layout = nullptr;
        g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
        // Only the root's direct children, the third field of the layout, are read; nested items
        // are not inspected.
        GVariant* children = g_variant_get_child_value(layout, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* child = g_variant_get_child_value(children, i);
            GVariant* item = g_variant_get_variant(child);
            gint32 id = 0;
            GVariant* props = nullptr;
            g_variant_get_child(item, 0, "i", &id);
            g_variant_get_child(item, 1, "@a{sv}", &props);
            MenuEntry entry{id, "", true, false, false};
            const gchar* text = nullptr;
            if (g_variant_lookup(props, "label", "&s", &text)) entry.label = text;
            gboolean enabled = TRUE;
            if (g_variant_lookup(props, "enabled", "b", &enabled)) entry.enabled = enabled != FALSE;
            const gchar* type = nullptr;
            entry.separator = g_variant_lookup(props, "type", "&s", &type) && std::string_view(type) == "separator";
            // has_icon is true only if icon-data is present and decodes as a PNG.
            GVariant* icon_data = g_variant_lookup_value(props, "icon-data", G_VARIANT_TYPE_BYTESTRING);
            if (icon_data != nullptr) {
                gsize n = 0;
                const auto* png = static_cast<const unsigned char*>(g_variant_get_fixed_array(icon_data, &n, 1));
                entry.has_icon = decode_tray_png(std::span(png, n)).has_value();
                g_variant_unref(icon_data);
            }
            out.push_back(entry);
            g_variant_unref(props);
            g_variant_unref(item);
            g_variant_unref(child);
        }
        g_variant_unref(children);
        g_variant_unref(layout);
        g_variant_unref(reply);
        return {revision, out};
    }

    // Connect and disconnect are always enabled opposite to each other; the separator has no label
    // or icon.
    static std::vector<MenuEntry> expected_menu(bool connect_enabled) {
        return {{1, "Открыть Tesmir", true, false, true},
                {2, "Подключиться", connect_enabled, false, true},
                {3, "Отключиться", !connect_enabled, false, true},
                {4, "", true, true, false},
                {5, "Выход", true, false, true}};
    }

    void click(std::int32_t id) {
        // A "clicked" event carries an int32 0 as data and timestamp 0.
        GVariant* reply = testing::call(bus, name, kDbusMenuPath, "com.canonical.dbusmenu", "Event",
                                        g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
        if (reply) g_variant_unref(reply);
    }

    void item_call(const char* method, std::int32_t x, std::int32_t y) {
        GVariant* reply = testing::call(bus, name, kItemPath, kItemInterface, method, g_variant_new("(ii)", x, y));
        if (reply) g_variant_unref(reply);
    }

    // Runs update_tray through the normal command dispatch on the loop's thread, with the tray
    // port attached to the context, and returns the handler's answer text.
    app::InvokeResult update_tray_on_loop(const std::string& state_text, const std::string& label) {
        app::InvokeResult result;
        loop.run([&] {
            app::CommandContext context{app, state.get()};
            attach_tray_port(context.ports);
            result = app::invoke_handler(context, "update_tray", core::Json{{"state", state_text}, {"label", label}});
        });
        return result;
    }

    // Declared first so it is built before the handle that runs tasks on it and destroyed after
    // everything else.
    BusLoop loop;
    GDBusConnection* bus = testing::test_connection();
    std::shared_ptr<TestHandle> app =
        std::make_shared<TestHandle>([this](const std::function<void()>& fn) { loop.run(fn); });
    CountingBackend* backend = nullptr;
    std::unique_ptr<backend::AppState> state;
    std::unique_ptr<TestWatcher> watcher;
    std::shared_ptr<app::TrayHost> host;
    std::string name;
};

TEST_F(TrayBusTest, CreateTrayRegistersTheGreyDisconnectedItemWithItsMenu) {
    start_watcher();
    // The real entry point, animation thread included; its handle has no
    // host attached here, so the thread draws nothing.
    auto handle = std::make_shared<TestHandle>();
    // create_tray must be called on the loop's thread, like the other item calls.
    loop.run([&] {
        auto created = create_tray(handle, state.get());
        ASSERT_TRUE(created) << created.error();
        host = *created;
    });
    name = std::dynamic_pointer_cast<StatusNotifierItem>(host)->bus_name();
    // Exactly one registration arrives, carrying the item's own bus name.
    EXPECT_EQ(watcher->wait_for(1), std::vector<std::string>{name});
    EXPECT_TRUE(name.starts_with("org.kde.StatusNotifierItem-")) << name;

    EXPECT_EQ(tooltip_title(), "Tesmir — отключено");
    EXPECT_EQ(icon(), std::vector<Pixmap>{pixmap_of(*tray_icon_for_state(CoreState::Disconnected))});
    EXPECT_EQ(item_string("Title"), "Tesmir");
    EXPECT_EQ(item_string("Id"), "ru.tesmir.app");
    EXPECT_EQ(item_string("Status"), "Active");
    EXPECT_EQ(item_string("Menu"), "/MenuBar");
    EXPECT_EQ(item_string("ItemIsMenu"), "false");
    EXPECT_EQ(menu().second, expected_menu(true));
}

TEST_F(TrayBusTest, AWatcherThatAppearsLaterOrAgainGetsTheItem) {
    // The item exists before any watcher, so it has to register when one appears.
    create_item();
    start_watcher();
    EXPECT_EQ(watcher->wait_for(1), std::vector<std::string>{name});

    // The panel restarts: a new process, a new watcher.
    GDBusConnection* panel = testing::test_connection();
    // The old watcher releases the well-known name before a new one takes it on a different
    // connection; the item must register again.
    loop.run([&] {
        watcher.reset();
        watcher = std::make_unique<TestWatcher>(panel);
    });
    EXPECT_EQ(watcher->wait_for(1), std::vector<std::string>{name});
    loop.run([&] { watcher.reset(); });
    g_object_unref(panel);
}

TEST_F(TrayBusTest, UpdateTraySetsTooltipAndMenuAndEmitsEveryTime) {
    create_item();
    auto [start_revision, initial] = menu();
    EXPECT_EQ(initial, expected_menu(true));

    // Each state with the CoreState code expected in the event: "Connected" with a capital and the
    // empty string both give 0, as "disconnected" does.
    const struct {
        const char* state;
        int code;
    } cases[] = {{"connecting", 1}, {"connected", 2}, {"error", 3}, {"Connected", 0}, {"", 0}, {"disconnected", 0}};
    std::uint32_t revision = start_revision;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        app->clear();
        const std::string label = std::string("Tesmir — ") + c.state;
        // Each state is sent twice; both calls answer null, emit an event and rebuild the menu,
        // hence a revision two higher and two equal events.
        for (int time = 0; time < 2; ++time) EXPECT_EQ(update_tray_on_loop(c.state, label), "null");
        EXPECT_EQ(tooltip_title(), label);
        auto [now, entries] = menu();
        // Connect stays enabled unless the state is connecting (1) or connected (2); error (3)
        // enables it again.
        EXPECT_EQ(entries, expected_menu(c.code != 1 && c.code != 2));
        EXPECT_EQ(now, revision + 2) << "the menu is rebuilt at every call";
        revision = now;
        const Emitted event{"tray-state", tray_state_payload_to_json({static_cast<CoreState>(c.code), label})};
        EXPECT_EQ(app->events(), (std::vector<Emitted>{event, event}));
        // The handle's log shows no "tray icon" entry after these calls.
        EXPECT_EQ(app->count("tray icon"), 0);
    }
}

TEST_F(TrayBusTest, TheSpinnerShowsANewFrameEveryTickAndResumesWhereItStopped) {
    create_item();
    auto frames = *tray_spinner_frames();
    TrayAnimator animator(frames);
    // Each tick reads the current state from the shared cell, as the animation thread would.
    auto tick = [&] { loop.run([&] { animator.tick(*app, tray_state_cell().load()); }); };

    update_tray_on_loop("connecting", "c");
    // Thirteen ticks over twelve frames: tick 12 wraps back to frames[0], since 12 % 12 = 0.
    for (std::size_t i = 0; i < 13; ++i) {
        tick();
        EXPECT_EQ(icon(), std::vector<Pixmap>{pixmap_of(frames[i % 12])}) << "tick " << i;
    }
    update_tray_on_loop("connected", "ok");
    tick();
    EXPECT_EQ(icon(), std::vector<Pixmap>{pixmap_of(*tray_icon_for_state(CoreState::Connected))});
    update_tray_on_loop("disconnected", "off");
    tick();
    EXPECT_EQ(icon(), std::vector<Pixmap>{pixmap_of(*tray_icon_for_state(CoreState::Disconnected))});
    // After the last connecting tick showed frames[0], the next connecting tick shows frames[1]:
    // the spinner resumes where it stopped rather than restarting.
    update_tray_on_loop("connecting", "c");
    tick();
    EXPECT_EQ(icon(), std::vector<Pixmap>{pixmap_of(frames[1])});
}

TEST_F(TrayBusTest, MenuItemsRaiseTheirEventsAndDisabledOnesDoNothing) {
    create_item();
    // Id 2 is the connect entry, enabled while disconnected.
    click(2);
    EXPECT_EQ(app->events(), (std::vector<Emitted>{{"tray-connect", "null"}}));

    update_tray_on_loop("connected", "on");
    app->clear();
    // Once connected, the connect entry is disabled and clicking it raises nothing, so only the
    // disconnect event is recorded.
    click(2);  // greyed out now
    click(3);
    EXPECT_EQ(app->events(), (std::vector<Emitted>{{"tray-disconnect", "null"}}));

    // Id 1 brings up the main window and neither disconnects the backend nor exits.
    click(1);
    auto main = app->headless().window("main");
    EXPECT_TRUE(main->visible && !main->minimized && main->focused);
    EXPECT_EQ(backend->disconnects, 0);
    EXPECT_FALSE(app->headless().exit_code());
}

TEST_F(TrayBusTest, TheExitItemDisconnectsAndExitsWithZero) {
    create_item();
    // Id 5 is the exit entry: one disconnect, then an exit code of 0.
    click(5);
    EXPECT_EQ(backend->disconnects, 1);
    EXPECT_EQ(app->headless().exit_code(), 0);
}

TEST_F(TrayBusTest, TheExitItemWithAPoisonedLockExitsWithoutADisconnect) {
    // The guard is destroyed while an exception unwinds; the test expects that to leave the
    // backend lock poisoned, after which exit must still give 0 without calling disconnect.
    try {
        auto guard = state->backend.lock();
        throw std::runtime_error("a task failed inside");
    } catch (const std::runtime_error&) {
    }
    create_item();
    click(5);
    EXPECT_EQ(backend->disconnects, 0);
    EXPECT_EQ(app->headless().exit_code(), 0);
}

TEST_F(TrayBusTest, ALeftClickPlacesThePopupBesideThePointerAndASecondHidesIt) {
    create_item();
    // A click at (1800, 1050) puts the popup at (1405, 498) for this tray window's record, shown
    // and focused.
    item_call("Activate", 1800, 1050);
    auto tray = app->headless().window("tray");
    EXPECT_EQ(tray->position, (app::WindowPosition{1405, 498}));
    EXPECT_TRUE(tray->visible && tray->focused);

    item_call("Activate", 1800, 1050);
    EXPECT_FALSE(app->headless().window("tray")->visible);

    // A tray window with a different record moves the placement: a click at (100, 300) puts it at
    // (18, 318).
    app->headless().add_window("tray", testing::window_record(false, false, 1.5));
    item_call("Activate", 100, 300);
    EXPECT_EQ(app->headless().window("tray")->position, (app::WindowPosition{18, 318}));

    // The right button opens the host's menu and the middle one means nothing.
    app->clear();
    // Neither the right nor the middle button leaves any entry in the handle's log.
    item_call("ContextMenu", 5, 5);
    item_call("SecondaryActivate", 5, 5);
    EXPECT_TRUE(app->log().empty());
}

TEST_F(TrayBusTest, ALeftClickWithoutThePopupShowsTheMainWindow) {
    // This handle has no tray window, so Activate falls back to showing, unminimizing and focusing
    // the main window, in that order.
    auto bare = std::make_shared<TestHandle>([this](const std::function<void()>& fn) { loop.run(fn); });
    bare->headless().add_window("main", testing::window_record(false, true));
    app = bare;
    create_item();
    item_call("Activate", 10, 10);
    EXPECT_EQ(app->log(), (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
}

TEST(IconPixmap, RgbaRowsBecomeArgbInNetworkByteOrder) {
    // A 2x1 RGBA image: each pixel's alpha moves to the front, so 11 22 33 44 becomes 44 11 22 33.
    const app::RgbaImage image{{0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xFF}, 2, 1};
    EXPECT_EQ(argb32_network_order(image), (std::vector<unsigned char>{0x44, 0x11, 0x22, 0x33, 0xFF, 0xAA, 0xBB, 0xCC}));
}

TEST(TrayWithoutBus, CreateTrayFailsNamingTheSessionBus) {
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string previous = saved ? saved : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tesmir-tray-test/bus", 1);
    auto created = create_tray(std::make_shared<TestHandle>(), nullptr);
    if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), 1);
    ASSERT_FALSE(created);
    // The error starts with a fixed prefix naming the session bus, followed by the bus error's own
    // text.
    EXPECT_TRUE(created.error().starts_with("cannot create the tray icon: no session bus: ")) << created.error();
}

}  // namespace
}  // namespace tesmir::tray
