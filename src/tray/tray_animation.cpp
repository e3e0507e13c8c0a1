/*
 * Drives the tray icon from the core state. TrayAnimator decides on each tick what to draw, and
 * tray_animation_loop alternates ticks with 80 ms sleeps while connecting, then waits on the state
 * cell once a static icon stands.
 */
#include "src/tray/tray_animation.hpp"

#include <thread>
#include <utility>

#include "src/tray/tray_images.hpp"

namespace tesmir::tray {

TrayAnimator::TrayAnimator(std::vector<app::RgbaImage> frames) : frames_(std::move(frames)) {}

void TrayAnimator::tick(app::AppHandle& app, CoreState code) {
    // Without a tray nothing is recorded, so still_at stays false and the loop keeps polling until
    // a tray exists.
    if (!app.has_tray()) return;
    if (code == CoreState::Connecting) {
        if (frames_.empty()) return;
        (void)app.set_tray_icon(frames_[counter_ % frames_.size()]);
        ++counter_;
        last_drawn_ = code;
    } else if (last_drawn_ != code) {
        // A state icon that does not decode is drawn on a later change.
        auto icon = tray_icon_for_state(code);
        if (!icon) return;
        (void)app.set_tray_icon(*icon);
        last_drawn_ = code;
    }
}

void tray_animation_loop(std::shared_ptr<app::AppHandle> app, TrayStateCell& cell, std::vector<app::RgbaImage> frames,
                         std::stop_token stop) {
    TrayAnimator animator(std::move(frames));
    while (!stop.stop_requested()) {
        const CoreState code = cell.load();
        animator.tick(*app, code);
        if (animator.still_at(code)) {
            cell.wait_for_change(code, stop);
        } else {
            std::this_thread::sleep_for(kTrayAnimationTick);
        }
    }
}

}  // namespace tesmir::tray
