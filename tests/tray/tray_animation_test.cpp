#include "src/tray/tray_animation.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "src/tray/tray_images.hpp"
#include "tray_test_handle.hpp"

namespace tesmir::tray {
namespace {

using testing::TestHandle;

class TrayAnimationTest : public ::testing::Test {
protected:
    TrayAnimationTest() : frames(*tray_spinner_frames()), animator(frames) { app.headless().add_tray(); }

    // Ticks once with `code`; the icon set by that tick, if any.
    std::optional<app::RgbaImage> tick(std::uint8_t code) {
        const int before = app.count("tray icon");
        animator.tick(app, static_cast<CoreState>(code));
        if (app.count("tray icon") == before) return std::nullopt;
        return app.headless().tray()->icon;
    }

    static app::RgbaImage state_icon(std::uint8_t code) { return state_icon(static_cast<CoreState>(code)); }
    static app::RgbaImage state_icon(CoreState code) { return *tray_icon_for_state(code); }

    TestHandle app;
    std::vector<app::RgbaImage> frames;
    TrayAnimator animator;
};

TEST_F(TrayAnimationTest, SpinnerEveryTickStaticIconOnlyOnAChangeAndTheCounterNeverResets) {
    // The first tick draws the current code's icon although the tray was
    // created grey.
    EXPECT_EQ(tick(0), state_icon(0));
    EXPECT_EQ(tick(0), std::nullopt);

    for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(tick(1), frames[i % 12]) << "tick " << i;
    EXPECT_EQ(tick(2), state_icon(2));
    EXPECT_EQ(tick(2), std::nullopt);
    EXPECT_EQ(tick(2), std::nullopt);
    EXPECT_EQ(tick(0), state_icon(0));
    // Connecting again goes on after the last frame shown (frame 13 mod 12).
    EXPECT_EQ(tick(1), frames[2]);
    EXPECT_EQ(tick(3), state_icon(3));
    EXPECT_EQ(tick(7), state_icon(7));  // an unknown code draws grey, as a change
    EXPECT_EQ(tick(0), state_icon(0));
    EXPECT_EQ(animator.frames_shown(), 15u);
}

TEST_F(TrayAnimationTest, WithoutATrayIconNothingIsDrawnAndNothingCounts) {
    TestHandle bare;
    TrayAnimator fresh(frames);
    fresh.tick(bare, CoreState::Connecting);
    fresh.tick(bare, CoreState::Connected);
    EXPECT_EQ(fresh.frames_shown(), 0u);
    EXPECT_TRUE(bare.log().empty());

    // Once the icon exists, the code of the moment is drawn: nothing had been.
    bare.headless().add_tray();
    fresh.tick(bare, CoreState::Connected);
    EXPECT_EQ(bare.headless().tray()->icon, state_icon(2));
    fresh.tick(bare, CoreState::Connecting);
    EXPECT_EQ(bare.headless().tray()->icon, frames[0]);
}

TEST_F(TrayAnimationTest, AFailedSetIsNotRetriedForTheSameCode) {
    app.icon_fails = true;
    animator.tick(app, CoreState::Connected);
    app.icon_fails = false;
    animator.tick(app, CoreState::Connected);
    EXPECT_EQ(app.count("tray icon"), 1);
}

// Waits (a long bound, never reached when it works) for `done`.
template <class Check>
bool eventually(Check done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The thread as the program runs it: it ticks while the spinner turns, and
// sleeps without a tick while the icon stands still, until the state changes.
TEST_F(TrayAnimationTest, TheThreadSleepsWhileTheIconStandsStillAndWakesOnAChange) {
    auto handle = std::make_shared<TestHandle>();
    handle->headless().add_tray();
    TrayStateCell cell;
    cell.store(CoreState::Connected);
    std::jthread thread([&, frames = frames](std::stop_token stop) { tray_animation_loop(handle, cell, frames, stop); });

    ASSERT_TRUE(eventually([&] { return handle->count("tray icon") == 1; }));
    const int asked = handle->tray_queries();
    // Several ticks' worth of time: a thread that polled would have asked.
    std::this_thread::sleep_for(kTrayAnimationTick * 4);
    EXPECT_EQ(handle->tray_queries(), asked);
    EXPECT_EQ(handle->headless().tray()->icon, state_icon(CoreState::Connected));

    cell.store(CoreState::Connecting);
    ASSERT_TRUE(eventually([&] { return handle->count("tray icon") >= 4; }));
    const auto turning = handle->headless().tray()->icon;
    EXPECT_NE(std::find(frames.begin(), frames.end(), turning), frames.end());

    cell.store(CoreState::Error);
    ASSERT_TRUE(eventually([&] { return handle->headless().tray()->icon == state_icon(CoreState::Error); }));
    const int drawn = handle->count("tray icon");
    std::this_thread::sleep_for(kTrayAnimationTick * 2);
    EXPECT_EQ(handle->count("tray icon"), drawn);

    // A stop request wakes the sleeping thread: the join below returns.
    thread.request_stop();
}

// Before the shell attaches the tray icon the thread cannot draw: it keeps
// ticking until it can, and only then sleeps.
TEST_F(TrayAnimationTest, TheThreadTicksUntilTheTrayIconExists) {
    auto handle = std::make_shared<TestHandle>();
    TrayStateCell cell;
    cell.store(CoreState::Connected);
    std::jthread thread([&, frames = frames](std::stop_token stop) { tray_animation_loop(handle, cell, frames, stop); });
    ASSERT_TRUE(eventually([&] { return handle->tray_queries() >= 2; }));
    handle->headless().add_tray();
    ASSERT_TRUE(eventually([&] { return handle->count("tray icon") == 1; }));
    EXPECT_EQ(handle->headless().tray()->icon, state_icon(CoreState::Connected));
    thread.request_stop();
}

}  // namespace
}  // namespace tesmir::tray
