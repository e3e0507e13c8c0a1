/*
 * Checks the tray menu. build_tray_menu must give five items whose texts, enabled flags and icons
 * match each core state code. on_tray_menu_event is checked for each item id against a World that
 * joins a TestHandle, both windows and an AppState owning a CountingBackend. Quit is also checked
 * through the "quit_app" command handler, which must leave the same way, including when the
 * backend lock is poisoned or there is no state.
 */
#include "src/tray/tray_menu.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "src/backend/app_state.hpp"
#include "src/commands/commands.hpp"
#include "src/tray/tray_images.hpp"
#include "tray_test_handle.hpp"

namespace tesmir::tray {
namespace {

using testing::Emitted;
using testing::TestHandle;

// A comparable projection of a menu item without its icon, so whole item lists can be compared
// with one EXPECT_EQ.
struct Shown {
    std::string id;
    std::string text;
    bool enabled;
    bool separator;
    bool operator==(const Shown&) const = default;
};

std::vector<Shown> shown(const app::TrayMenu& menu) {
    std::vector<Shown> out;
    for (const auto& item : menu) out.push_back({item.id, item.text, item.enabled, item.separator});
    return out;
}

// Connect is enabled for every code except 1 and 2, and Disconnect is always its opposite. The
// separator at index 3 is the only item without an icon.
TEST(BuildTrayMenu, FiveItemsWhoseConnectAndDisconnectFollowTheCode) {
    const struct {
        std::uint8_t code;
        bool connect;
    } cases[] = {{0, true}, {1, false}, {2, false}, {3, true}, {4, true}, {255, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        auto menu = build_tray_menu(static_cast<core::CoreState>(c.code));
        ASSERT_TRUE(menu) << menu.error();
        EXPECT_EQ(shown(*menu), (std::vector<Shown>{
                                    {"tray_show", "Открыть Tesmir", true, false},
                                    {"tray_connect", "Подключиться", c.connect, false},
                                    {"tray_disconnect", "Отключиться", !c.connect, false},
                                    {"", "", true, true},
                                    {"tray_quit", "Выход", true, false},
                                }));
        const MenuIcon icons[] = {MenuIcon::Show, MenuIcon::Connect, MenuIcon::Disconnect, MenuIcon::Quit};
        const std::size_t positions[] = {0, 1, 2, 4};
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ((*menu)[positions[i]].icon, *tray_menu_icon(icons[i])) << i;
        EXPECT_FALSE((*menu)[3].icon);
    }
}

// A backend whose disconnect counts each call, then succeeds, fails or throws depending on the two
// flags.
class CountingBackend final : public backend::Backend {
public:
    backend::StatusResult connect(const std::shared_ptr<backend::EventSink>&, const core::Profile&,
                                  const core::TunOptions&) override {
        return std::unexpected(std::string("unused"));
    }
    backend::StatusResult disconnect() override {
        // Counted before failing or throwing, so every attempt shows in disconnects whatever its
        // outcome.
        ++disconnects;
        if (throws) throw std::runtime_error("inside");
        if (fails) return std::unexpected(std::string("refused"));
        return backend::CoreStatus{};
    }
    backend::CoreStatus status() override { return {}; }

    int disconnects = 0;
    bool fails = false;
    bool throws = false;
};

// A handle with both windows and AppState around a counting backend.
struct World {
    // The raw backend pointer is taken before ownership moves into AppState, and it stays valid as
    // long as state lives. The main window starts hidden and minimized, the popup visible.
    World() {
        auto owned = std::make_unique<CountingBackend>();
        backend = owned.get();
        state = std::make_unique<backend::AppState>("/data", "/bin/sing-box", "/bin/xray", std::move(owned));
        app->headless().add_window("main", testing::window_record(false, true));
        app->headless().add_window("tray", testing::window_record(true));
    }

    // Throwing while the lock's guard is held, and catching the exception outside the guard's
    // scope, leaves the backend lock poisoned, as the ASSERT confirms.
    void poison() {
        try {
            auto guard = state->backend.lock();
            throw std::runtime_error("a task failed inside");
        } catch (const std::runtime_error&) {
        }
        ASSERT_TRUE(state->backend.is_poisoned());
    }

    std::shared_ptr<TestHandle> app = std::make_shared<TestHandle>();
    CountingBackend* backend = nullptr;
    std::unique_ptr<backend::AppState> state;
};

// World is a second base class, so each test reaches app, backend and state directly.
class TrayMenuEventTest : public ::testing::Test, protected World {};

// Neither item touches the backend: each only emits an event with a "null" payload, and no exit
// code is set.
TEST_F(TrayMenuEventTest, ConnectAndDisconnectOnlyRaiseEventsForThePage) {
    on_tray_menu_event(*app, state.get(), "tray_connect");
    on_tray_menu_event(*app, state.get(), "tray_disconnect");
    EXPECT_EQ(app->events(), (std::vector<Emitted>{{"tray-connect", "null"}, {"tray-disconnect", "null"}}));
    EXPECT_EQ(backend->disconnects, 0);
    EXPECT_FALSE(app->headless().exit_code());
}

TEST_F(TrayMenuEventTest, ShowHidesThePopupAndBringsTheMainWindowForward) {
    on_tray_menu_event(*app, state.get(), "tray_show");
    // The popup is hidden first; then the main window is shown, unminimized and focused, in that
    // order.
    EXPECT_EQ(app->log(), (std::vector<std::string>{"hide tray", "show main", "unminimize main", "focus main"}));
    auto main = app->headless().window("main");
    EXPECT_TRUE(main->visible && !main->minimized && main->focused);
    EXPECT_FALSE(app->headless().window("tray")->visible);
}

TEST_F(TrayMenuEventTest, UnknownItemsDoNothing) {
    // Ids must match exactly: an empty id, another id, a different case and a trailing space are
    // all ignored.
    for (std::string_view id : {"", "tray_other", "Tray_quit", "tray_quit "}) on_tray_menu_event(*app, state.get(), id);
    EXPECT_TRUE(app->events().empty());
    EXPECT_TRUE(app->log().empty());
    EXPECT_EQ(backend->disconnects, 0);
}

TEST_F(TrayMenuEventTest, ExitDisconnectsWhateverTheOutcomeAndExitsWithZero) {
    const struct {
        const char* name;
        bool fails;
        bool throws;
    } cases[] = {{"succeeds", false, false}, {"fails", true, false}, {"throws", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh World, since quitting sets an exit code and changes the backend's
        // count.
        World fresh;
        fresh.backend->fails = c.fails;
        fresh.backend->throws = c.throws;
        on_tray_menu_event(*fresh.app, fresh.state.get(), "tray_quit");
        EXPECT_EQ(fresh.backend->disconnects, 1);
        EXPECT_EQ(fresh.app->headless().exit_code(), 0);
    }
}

TEST_F(TrayMenuEventTest, ExitWithAPoisonedLockOrNoStateExitsWithoutADisconnect) {
    // With the lock poisoned, quitting skips the disconnect but still exits with 0. With a null
    // state it also exits with 0.
    poison();
    on_tray_menu_event(*app, state.get(), "tray_quit");
    EXPECT_EQ(backend->disconnects, 0);
    EXPECT_EQ(app->headless().exit_code(), 0);

    auto other = std::make_shared<TestHandle>();
    on_tray_menu_event(*other, nullptr, "tray_quit");
    EXPECT_EQ(other->headless().exit_code(), 0);
}

TEST_F(TrayMenuEventTest, TheQuitCommandLeavesTheSameWay) {
    app::CommandContext context{app, state.get()};
    // The handler returns "null", and it disconnects once before exiting with 0.
    EXPECT_EQ(app::invoke_handler(context, "quit_app", core::Json::object()), "null");
    EXPECT_EQ(backend->disconnects, 1);
    EXPECT_EQ(app->headless().exit_code(), 0);

    World poisoned;
    poisoned.poison();
    app::CommandContext poisoned_context{poisoned.app, poisoned.state.get()};
    EXPECT_EQ(app::invoke_handler(poisoned_context, "quit_app", core::Json::object()), "null");
    EXPECT_EQ(poisoned.backend->disconnects, 0);
    EXPECT_EQ(poisoned.app->headless().exit_code(), 0);
}

}  // namespace
}  // namespace tesmir::tray
