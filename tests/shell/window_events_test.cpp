// Window events, a second launch and the shortcut, against the headless handle.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "src/commands/commands.hpp"
#include "src/headless_app_handle.hpp"
#include "src/shell/window_events.hpp"

namespace {

using tesmir::app::HeadlessAppHandle;
using tesmir::app::HeadlessWindow;
using namespace tesmir::shell;

// Builds a headless window with the given flags and every other field at its default.
HeadlessWindow window(bool visible, bool minimized = false, bool focused = false) {
    HeadlessWindow w;
    w.visible = visible;
    w.minimized = minimized;
    w.focused = focused;
    return w;
}

struct Fixture {
    std::vector<std::pair<std::string, std::string>> events;
    // Every event the app emits is appended to `events`; the lambda holds `this`, so the fixture
    // must stay where it was built.
    HeadlessAppHandle app{[this](std::string_view e, std::string_view p) { events.emplace_back(e, p); }};
    Fixture() {
        // Each test starts with the main window visible and focused and the tray window visible.
        app.add_window("main", window(true, false, true));
        app.add_window("tray", window(true));
    }
};

TEST(WindowEvents, WhatEachEventDoesToEachWindow) {
    struct Case {
        const char* label;
        WindowEvent event;
        bool prevented;
        bool main_visible;
        bool tray_visible;
    };
    // Expected: a close request on a known window hides it and is prevented. Losing focus hides
    // the tray window but not the main one. Gaining focus and other events change nothing. A close
    // request for an unknown window is still prevented.
    for (const auto& c : {
             Case{"main", WindowEvent::CloseRequested, true, false, true},
             Case{"tray", WindowEvent::CloseRequested, true, true, false},
             Case{"tray", WindowEvent::FocusLost, false, true, false},
             Case{"main", WindowEvent::FocusLost, false, true, true},
             Case{"tray", WindowEvent::FocusGained, false, true, true},
             Case{"main", WindowEvent::Other, false, true, true},
             // An unknown window: nothing to hide, the close is still prevented.
             Case{"other", WindowEvent::CloseRequested, true, true, true},
         }) {
        // A new fixture for each row keeps one row's hiding from affecting the next.
        Fixture f;
        EXPECT_EQ(on_window_event(f.app, c.label, c.event), c.prevented) << c.label;
        EXPECT_EQ(f.app.window("main")->visible, c.main_visible) << c.label;
        EXPECT_EQ(f.app.window("tray")->visible, c.tray_visible) << c.label;
    }
}

TEST(WindowEvents, SecondLaunchRestoresTheMainWindowAndHidesThePopup) {
    Fixture f;
    // Adding "main" again is expected to replace the window with a hidden, minimized, unfocused
    // one, which the later checks depend on.
    f.app.add_window("main", window(false, true, false));
    // Even with "--minimized" among the arguments, the main window is expected to be shown, and no
    // exit code is set.
    on_second_instance(f.app, {"tesmir", "--minimized"}, "/somewhere");
    auto main = *f.app.window("main");
    EXPECT_TRUE(main.visible);
    EXPECT_FALSE(main.minimized);
    EXPECT_TRUE(main.focused);
    EXPECT_FALSE(f.app.window("tray")->visible);
    EXPECT_FALSE(f.app.exit_code().has_value());
}

TEST(WindowEvents, OpenMainCommandDoesTheSame) {
    Fixture f;
    f.app.add_window("main", window(false, true));
    tesmir::app::CommandContext context;
    // The no-op deleter keeps the shared_ptr from freeing the fixture's app, so the context must
    // not outlive `f`.
    context.app = std::shared_ptr<HeadlessAppHandle>(&f.app, [](HeadlessAppHandle*) {});
    // The handler's result is compared as JSON text, here "null".
    EXPECT_EQ(tesmir::app::invoke_handler(context, "open_main", tesmir::core::Json::object()), "null");
    EXPECT_TRUE(f.app.window("main")->visible);
    EXPECT_FALSE(f.app.window("main")->minimized);
    EXPECT_FALSE(f.app.window("tray")->visible);
}

TEST(WindowEvents, ShortcutEmitsOnPressOnly) {
    Fixture f;
    on_toggle_shortcut(f.app, KeyState::Released);
    EXPECT_TRUE(f.events.empty());
    on_toggle_shortcut(f.app, KeyState::Pressed);
    // A press emits exactly one event, whose payload is the JSON string "toggle-vpn".
    EXPECT_EQ(f.events, (std::vector<std::pair<std::string, std::string>>{{"global-shortcut", "\"toggle-vpn\""}}));
}

}  // namespace
