// The connection state: what every backend reports, what the service's state
// words and the page's tray reports read as, and the tray's state code.
#pragma once

#include <cstdint>
#include <string_view>

namespace tesmir::core {

// One byte; the values are also the tray's state codes.
enum class CoreState : std::uint8_t { Disconnected = 0, Connecting = 1, Connected = 2, Error = 3 };

// "disconnected", "connecting", "connected", "error".
[[nodiscard]] std::string_view core_state_text(CoreState state) noexcept;

// "connecting", "connected" and "error" (exactly, case included) give their
// states; every other text, the empty one included, gives Disconnected.
[[nodiscard]] CoreState core_state_from_text(std::string_view text) noexcept;

}  // namespace tesmir::core
