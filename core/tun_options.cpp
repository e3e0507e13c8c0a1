/*
 * Supplies the TUN options every connect starts from and writes a set of them as one compact JSON
 * object.
 */
#include "core/tun_options.hpp"

#include "core/json.hpp"

namespace tesmir::core {

TunOptions default_tun_options() {
    return TunOptions{
        .tun_address = "172.19.0.1/30",
        .stack = "gvisor",
        .strict_route = false,
        .mtu = 9000,
        .interface_name = "tesmir",
        .dns_remote = std::string(kDefaultDnsRemote),
        .dns_direct = std::string(kDefaultDnsDirect),
    };
}

void tun_options_to_json(const TunOptions& o, std::string& out) {
    // Appends to `out` without clearing it, so the object can be written into a larger text in
    // place; text members go through append_json_string, while the flag and the MTU are bare JSON
    // literals.
    out += "{\"tun_address\":";
    append_json_string(out, o.tun_address);
    out += ",\"stack\":";
    append_json_string(out, o.stack);
    out += ",\"strict_route\":";
    out += o.strict_route ? "true" : "false";
    out += ",\"mtu\":";
    out += std::to_string(o.mtu);
    out += ",\"interface_name\":";
    append_json_string(out, o.interface_name);
    out += ",\"dns_remote\":";
    append_json_string(out, o.dns_remote);
    out += ",\"dns_direct\":";
    append_json_string(out, o.dns_direct);
    out += '}';
}

}  // namespace tesmir::core
