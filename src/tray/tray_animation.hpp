// The tray icon's animation: a spinner while connecting, redrawn by a
// background thread every 80 ms, and the state icon otherwise, drawn once, the
// thread then asleep until the state changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "src/app_handle.hpp"
#include "src/tray/tray_state.hpp"

namespace tesmir::tray {

inline constexpr std::chrono::milliseconds kTrayAnimationTick{80};

// One tick at a time, so that the drawing rules can be followed without a
// clock: the spinner sets a frame every tick and its counter is never reset,
// so a later connecting phase goes on with the frame after the last one
// shown; a static icon is set only when the code changes.
class TrayAnimator {
public:
    // `frames`: the decoded spinner frames (at least one).
    explicit TrayAnimator(std::vector<app::RgbaImage> frames);

    void tick(app::AppHandle& app, CoreState code);

    // Whether the icon stands at `code` until the code changes: its static
    // icon has been drawn (or tried). Never while connecting.
    [[nodiscard]] bool still_at(CoreState code) const noexcept {
        return code != CoreState::Connecting && last_drawn_ == code;
    }

    // How many spinner frames have been set so far.
    [[nodiscard]] std::uint64_t frames_shown() const noexcept { return counter_; }

private:
    std::vector<app::RgbaImage> frames_;
    std::uint64_t counter_ = 0;
    std::optional<CoreState> last_drawn_;
};

// The animation thread's body: ticks with the code in `cell` every 80 ms
// while the icon moves (or has yet to be drawn: no tray icon yet), and sleeps
// on `cell` while it stands still; until `stop` is requested (the program's
// thread never is).
void tray_animation_loop(std::shared_ptr<app::AppHandle> app, TrayStateCell& cell, std::vector<app::RgbaImage> frames,
                         std::stop_token stop = {});

}  // namespace tesmir::tray
