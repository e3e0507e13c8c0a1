// The connection state that every backend operation reports, and its JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/core_state.hpp"

namespace tesmir::backend {

using core::CoreState;

struct CoreStatus {
    CoreState state = CoreState::Disconnected;
    std::optional<std::string> engine;        // "sing-box" or "xray+sing-box" with the direct backend
    std::optional<std::string> profile_name;  // of the last connect
    std::optional<std::uint32_t> pid;         // the engine started last, while engines are held
    std::optional<std::string> message;       // the last error text

    bool operator==(const CoreStatus&) const = default;
};

// Compact JSON with all five keys in declaration order; absent values are null.
void core_status_to_json(const CoreStatus& status, std::string& out);
[[nodiscard]] std::string core_status_to_json(const CoreStatus& status);

}  // namespace tesmir::backend
