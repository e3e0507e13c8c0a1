// The sing-box side of a connection: its configuration documents (the profile
// document, where sing-box carries the server itself, and the SOCKS front,
// where it only feeds Xray) and the sing-box form of an outbound.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/core_error.hpp"
#include "core/json.hpp"
#include "core/json_text.hpp"
#include "core/profile.hpp"
#include "core/tun_options.hpp"

namespace tesmir::core {

// The sing-box outbound with the given tag. A VLESS outbound over xhttp has
// no sing-box form: RequiresCore "xray".
[[nodiscard]] std::expected<Json, CoreError> singbox_outbound(const ProxyOutbound& outbound, std::string_view tag);

// The whole document for sing-box alone: TUN inbound, the profile's server as
// the "proxy" outbound, and a DNS rule that resolves the server's name
// directly (none when the server is an address literal).
[[nodiscard]] std::expected<Json, CoreError> singbox_profile_config(const Profile& profile, const TunOptions& options);

// The whole document when Xray carries the profile: sing-box captures the
// traffic and hands it to Xray's SOCKS inbound on 127.0.0.1:port.
[[nodiscard]] Json singbox_socks_front(std::uint16_t port, const TunOptions& options);

// The two documents as the engine plan keeps them: their text, written
// straight in the form the functions above give as trees.
[[nodiscard]] std::expected<JsonDocument, CoreError> singbox_profile_document(const Profile& profile,
                                                                              const TunOptions& options);
[[nodiscard]] JsonDocument singbox_socks_front_document(std::uint16_t port, const TunOptions& options);

// The shared skeleton around a ready proxy outbound and DNS rules, with the
// rule that keeps the Xray process itself out of the tunnel.
[[nodiscard]] Json singbox_tun_config(Json proxy_outbound, Json dns_rules, const TunOptions& options);

// Whether the whole text is an IPv4 address in dotted-decimal form (no
// leading zeros) or an IPv6 address in RFC 4291 text form (optionally ending
// in dotted IPv4). Nothing is trimmed; brackets make it a name.
[[nodiscard]] bool is_address_literal(std::string_view host);

}  // namespace tesmir::core
