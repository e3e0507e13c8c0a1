// The connection state as the tray knows it: the code the page last reported,
// kept in one byte that the animation thread reads without a lock, and waits
// on while its icon stands still.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

namespace tesmir::tray {

inline constexpr std::uint8_t kTrayDisconnected = 0;
inline constexpr std::uint8_t kTrayConnecting = 1;
inline constexpr std::uint8_t kTrayConnected = 2;
inline constexpr std::uint8_t kTrayError = 3;

// The tooltip the icon is created with.
inline constexpr std::string_view kInitialTrayTooltip = "Tesmir — отключено";

// "connecting", "connected" and "error" (exactly, case included) give their
// codes; every other text, the empty one included, gives disconnected.
[[nodiscard]] std::uint8_t tray_state_code(std::string_view state) noexcept;

class TrayStateCell {
public:
    [[nodiscard]] std::uint8_t load() const noexcept { return code_.load(std::memory_order_relaxed); }
    // Wakes whoever waits for a change.
    void store(std::uint8_t code);
    // Blocks until the code is other than `seen` or `stop` is requested.
    void wait_for_change(std::uint8_t seen, std::stop_token stop);

private:
    // Nothing else is published through it, so relaxed order is enough; a
    // store takes the mutex so that a waiter cannot miss it.
    std::atomic<std::uint8_t> code_{kTrayDisconnected};
    std::mutex mutex_;
    std::condition_variable_any changed_;
};

// The process's one cell, created with 0 on first use and never destroyed.
[[nodiscard]] TrayStateCell& tray_state_cell();

// The "tray-state" payload.
struct TrayStatePayload {
    std::uint8_t code = kTrayDisconnected;
    std::string label;
};

// {"code":…,"label":…}, members in this order.
[[nodiscard]] std::string tray_state_payload_to_json(const TrayStatePayload& payload);

}  // namespace tesmir::tray
