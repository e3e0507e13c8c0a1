// The TUN and DNS options of one connection. Every connect uses the defaults.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tesmir::core {

// Resolvers used when nothing else is chosen: DNS-over-HTTPS through the
// proxy, plain DNS for direct traffic.
inline constexpr std::string_view kDefaultDnsRemote = "https://1.1.1.1/dns-query";
inline constexpr std::string_view kDefaultDnsDirect = "77.88.8.8";

struct TunOptions {
    std::string tun_address;
    std::string stack;
    bool strict_route = false;
    std::uint32_t mtu = 0;
    std::string interface_name;
    std::string dns_remote;
    std::string dns_direct;

    bool operator==(const TunOptions&) const = default;
};

[[nodiscard]] TunOptions default_tun_options();

// Compact JSON, members in declaration order, all of them.
void tun_options_to_json(const TunOptions& options, std::string& out);

}  // namespace tesmir::core
