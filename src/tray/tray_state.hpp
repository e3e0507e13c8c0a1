// The connection state as the tray knows it: the state the page last
// reported, kept in one byte that the animation thread reads without a lock,
// and waits on while its icon stands still. The tray's state code is the
// state's value (core::CoreState).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/core_state.hpp"

namespace tesmir::tray {

using core::CoreState;

// The tooltip the icon is created with.
inline constexpr std::string_view kInitialTrayTooltip = "Tesmir — отключено";

class TrayStateCell {
public:
    [[nodiscard]] CoreState load() const noexcept { return code_.load(std::memory_order_relaxed); }
    // Wakes whoever waits for a change.
    void store(CoreState code);
    // Blocks until the code is other than `seen` or `stop` is requested.
    void wait_for_change(CoreState seen, std::stop_token stop);

private:
    // Nothing else is published through it, so relaxed order is enough; a
    // store takes the mutex so that a waiter cannot miss it.
    std::atomic<CoreState> code_{CoreState::Disconnected};
    std::mutex mutex_;
    std::condition_variable_any changed_;
};

// The process's one cell, created with Disconnected on first use and never
// destroyed.
[[nodiscard]] TrayStateCell& tray_state_cell();

// The "tray-state" payload.
struct TrayStatePayload {
    CoreState code = CoreState::Disconnected;
    std::string label;
};

// {"code":…,"label":…}, members in this order; the code as its number.
[[nodiscard]] std::string tray_state_payload_to_json(const TrayStatePayload& payload);

}  // namespace tesmir::tray
