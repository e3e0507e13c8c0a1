#include "src/tray/tray_animation.hpp"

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
        animator.tick(app, code);
        if (app.count("tray icon") == before) return std::nullopt;
        return app.headless().tray()->icon;
    }

    static app::RgbaImage state_icon(std::uint8_t code) { return *tray_icon_for_state(code); }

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
    fresh.tick(bare, 1);
    fresh.tick(bare, 2);
    EXPECT_EQ(fresh.frames_shown(), 0u);
    EXPECT_TRUE(bare.log().empty());

    // Once the icon exists, the code of the moment is drawn: nothing had been.
    bare.headless().add_tray();
    fresh.tick(bare, 2);
    EXPECT_EQ(bare.headless().tray()->icon, state_icon(2));
    fresh.tick(bare, 1);
    EXPECT_EQ(bare.headless().tray()->icon, frames[0]);
}

TEST_F(TrayAnimationTest, AFailedSetIsNotRetriedForTheSameCode) {
    app.icon_fails = true;
    animator.tick(app, 2);
    app.icon_fails = false;
    animator.tick(app, 2);
    EXPECT_EQ(app.count("tray icon"), 1);
}

}  // namespace
}  // namespace tesmir::tray
