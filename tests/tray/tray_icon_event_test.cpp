/*
 * Checks the tray icon's event handling. truncate_to_i32 and popup_position are tested as pure
 * functions over tables of cases. on_tray_icon_event is driven against a TestHandle whose log
 * records the window operations in order. A fixture holds a "main" window and a "tray" popup at
 * scale 1.25. A separate test has no popup and checks the fallback to the main window, and a
 * handle with no windows at all logs nothing.
 */
#include "src/tray/tray_icon_event.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tray_test_handle.hpp"

namespace tesmir::tray {
namespace {

using testing::TestHandle;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Truncation goes toward zero (-0.9 gives 0, -1.5 gives -1). Values past either end of int32
// saturate, infinities included, and NaN gives 0.
TEST(TruncateToI32, TowardZeroSaturatingWithNanAsZero) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        std::int32_t expected;
    } cases[] = {
        {537.5, 537},       {-0.9, 0},          {-1.5, -1},         {1800.7, 1800},  {std::nan(""), 0},
        {1e20, kMax},       {-1e20, kMin},      {inf, kMax},        {-inf, kMin},    {2147483647.5, kMax},
        {2147483646.9, 2147483646},             {-2147483648.0, kMin},              {-2147483647.9, -2147483647},
    };
    for (const auto& c : cases) EXPECT_EQ(truncate_to_i32(c.value), c.expected) << c.value;
}

// Take the first case at scale 1.25: M is 15, W 425, H 537 and C 30, so x = 1800 − 425 + 30 = 1405
// and y = 1050 − 537 − 15 = 498. An x under M is clamped to M. When the y above the pointer would
// fall under M, the popup goes below it instead, at pointer y + M. For example, at scale 1 this
// gives 453 + 12 = 465.
TEST(PopupPosition, RightEdgeBesideAndBottomAboveThePointerWithTheTwoClamps) {
    const struct {
        double scale, x, y;
        app::WindowPosition expected;
    } cases[] = {
        {1.25, 1800.7, 1050.2, {1405, 498}},  // M 15, W 425, H 537 (537.5), C 30
        {1.5, 100, 300, {18, 318}},           // too far left and too high: clamped, then below the pointer
        {1.0, 328, 454, {12, 12}},            // x and y equal to M stay
        {1.0, 327, 453, {12, 465}},           // one pixel less: x clamped, y below the pointer
        {2.0, 3000, 2000, {2368, 1116}},
        {std::nan(""), 40, 50, {40, 50}},     // every size truncates to 0
        {1.0, 1e12, 1e12, {kMax - 316, kMax - 442}},
        {1e12, 0, 0, {kMax, kMax}},           // wide arithmetic: nothing wraps around
        {1.0, -1e12, -1e12, {12, kMin + 12}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(popup_position(c.scale, c.x, c.y), c.expected) << c.scale << " " << c.x << "," << c.y;
    }
}

class TrayIconEventTest : public ::testing::Test {
protected:
    TrayIconEventTest() {
        app.headless().add_window("main", testing::window_record(false, true));
        // The popup's scale of 1.25 is what turns the click at 1800.7,1050.2 into position
        // 1405,498.
        app.headless().add_window("tray", testing::window_record(false, false, 1.25));
    }

    static TrayIconEvent left_click(double x, double y) { return {TrayIconEventKind::Click, MouseButton::Left,
                                                                  MouseButtonState::Up, x, y}; }

    TestHandle app;
};

TEST_F(TrayIconEventTest, ALeftClickPlacesAndShowsThePopupAndASecondOneHidesIt) {
    on_tray_icon_event(app, left_click(1800.7, 1050.2));
    EXPECT_EQ(app.log(), (std::vector<std::string>{"position tray 1405,498", "show tray", "focus tray"}));
    auto tray = app.headless().window("tray");
    EXPECT_TRUE(tray->visible && tray->focused);

    // The second click's coordinates don't matter: with the popup visible, a left click only hides
    // it, and the main window stays hidden.
    app.clear();
    on_tray_icon_event(app, left_click(10, 10));
    EXPECT_EQ(app.log(), (std::vector<std::string>{"hide tray"}));
    EXPECT_FALSE(app.headless().window("tray")->visible);
    EXPECT_FALSE(app.headless().window("main")->visible);
}

TEST_F(TrayIconEventTest, OnlyAReleasedLeftClickCounts) {
    using K = TrayIconEventKind;
    using B = MouseButton;
    using S = MouseButtonState;
    // Each entry differs from a released left click in exactly one field: the button state, the
    // button or the event kind.
    const TrayIconEvent ignored[] = {
        {K::Click, B::Left, S::Down, 100, 100},     {K::Click, B::Right, S::Up, 100, 100},
        {K::Click, B::Middle, S::Up, 100, 100},     {K::DoubleClick, B::Left, S::Up, 100, 100},
        {K::Enter, B::Left, S::Up, 100, 100},       {K::Move, B::Left, S::Up, 100, 100},
        {K::Leave, B::Left, S::Up, 100, 100},
    };
    for (const auto& event : ignored) on_tray_icon_event(app, event);
    EXPECT_TRUE(app.log().empty());
}

TEST_F(TrayIconEventTest, UnreadableVisibilityCountsAsHiddenAndUnreadableScaleAsOne) {
    app.headless().show_window("tray");
    app.visibility_unreadable = true;
    app.scale_unreadable = true;
    // The popup is already shown, but the unreadable visibility makes the click show it again.
    // Scale one gives M 12, W 340, H 430 and C 24, so x = 1000 − 340 + 24 = 684 and y = 1000 − 430
    // − 12 = 558.
    on_tray_icon_event(app, left_click(1000, 1000));
    EXPECT_EQ(app.log(), (std::vector<std::string>{"position tray 684,558", "show tray", "focus tray"}));
}

TEST(TrayIconEventNoPopup, ALeftClickShowsTheMainWindowInstead) {
    TestHandle app;
    app.headless().add_window("main", testing::window_record(false, true));
    on_tray_icon_event(app, {TrayIconEventKind::Click, MouseButton::Left, MouseButtonState::Up, 5, 5});
    EXPECT_EQ(app.log(), (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
    auto main = app.headless().window("main");
    EXPECT_TRUE(main->visible && !main->minimized && main->focused);

    // With no windows at all, the click neither shows nor logs anything.
    TestHandle empty;
    on_tray_icon_event(empty, {TrayIconEventKind::Click, MouseButton::Left, MouseButtonState::Up, 5, 5});
    EXPECT_TRUE(empty.log().empty());
}

}  // namespace
}  // namespace tesmir::tray
