// The Xray side of a connection: the document Xray runs when it carries a
// VLESS profile (one the sing-box side cannot, such as xhttp), with a local
// SOCKS inbound for sing-box's front.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/core_error.hpp"
#include "core/json.hpp"
#include "core/json_text.hpp"
#include "core/profile.hpp"

namespace tesmir::core {

// The Xray outbound of a VLESS outbound with the given tag. Hysteria2 has no
// Xray form here: RequiresCore "sing-box".
[[nodiscard]] std::expected<Json, CoreError> xray_vless_outbound(const ProxyOutbound& outbound, std::string_view tag);

// The whole document: a SOCKS inbound on 127.0.0.1:port, the profile's server
// as the "proxy" outbound, then "direct".
[[nodiscard]] std::expected<Json, CoreError> xray_profile_config(const Profile& profile, std::uint16_t port);
// The same document as the engine plan keeps it: its text, written straight.
[[nodiscard]] std::expected<JsonDocument, CoreError> xray_profile_document(const Profile& profile, std::uint16_t port);

}  // namespace tesmir::core
