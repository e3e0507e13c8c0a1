#include "core/singbox.hpp"

#include <cstddef>
#include <utility>

namespace tesmir::core {
namespace {

// A cursor over a host text for the address-literal test. Every read either
// consumes what it matched or leaves the position where it was.
class AddressCursor {
public:
    explicit AddressCursor(std::string_view text) : text_(text) {}

    [[nodiscard]] bool at_end() const { return pos_ == text_.size(); }

    bool eat(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Four decimal parts of 0 to 255, no leading zero in a part of two or
    // more digits.
    bool read_ipv4() {
        const std::size_t start = pos_;
        for (int part = 0; part < 4; ++part) {
            if ((part > 0 && !eat('.')) || !read_octet()) {
                pos_ = start;
                return false;
            }
        }
        return true;
    }

    // RFC 4291 section 2.2: up to eight groups of one to four hex digits, at
    // most one "::" standing for at least one zero group, and dotted IPv4 in
    // place of the last two groups.
    bool read_ipv6() {
        const std::size_t start = pos_;
        auto [head, head_ipv4] = read_groups(8);
        if (head == 8) return true;
        if (!head_ipv4 && eat(':') && eat(':')) {
            (void)read_groups(8 - head - 1);
            return true;
        }
        pos_ = start;
        return false;
    }

private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    static bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    bool read_octet() {
        const std::size_t start = pos_;
        unsigned value = 0;
        while (pos_ < text_.size() && pos_ - start < 3 && is_digit(text_[pos_])) {
            value = value * 10 + static_cast<unsigned>(text_[pos_] - '0');
            ++pos_;
        }
        const std::size_t digits = pos_ - start;
        if (digits == 0 || value > 255 || (digits > 1 && text_[start] == '0')) {
            pos_ = start;
            return false;
        }
        return true;
    }

    bool read_hex_group() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && pos_ - start < 4 && is_hex(text_[pos_])) ++pos_;
        return pos_ > start;
    }

    // Reads up to `limit` groups separated by ':'; an IPv4 tail counts as two
    // groups and ends the run. Returns the groups read and whether IPv4 ended
    // them.
    std::pair<std::size_t, bool> read_groups(std::size_t limit) {
        for (std::size_t i = 0; i < limit; ++i) {
            const std::size_t before = pos_;
            if (i + 1 < limit) {
                if ((i == 0 || eat(':')) && read_ipv4()) return {i + 2, true};
                pos_ = before;
            }
            if (!((i == 0 || eat(':')) && read_hex_group())) {
                pos_ = before;
                return {i, false};
            }
        }
        return {limit, false};
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

Json hysteria2_outbound(const Hysteria2& h, std::string_view tag) {
    Json tls = {{"enabled", true}};
    if (h.sni) tls["server_name"] = *h.sni;
    if (h.insecure) tls["insecure"] = true;

    Json out = {
        {"type", "hysteria2"},
        {"tag", tag},
        {"server", h.server},
        {"server_port", h.port},
        {"password", h.password},
        {"tls", std::move(tls)},
    };
    if (h.obfs_password) out["obfs"] = {{"password", *h.obfs_password}, {"type", "salamander"}};
    return out;
}

Json vless_tls(const Vless& v) {
    Json tls = {{"enabled", true}};
    if (v.sni) tls["server_name"] = *v.sni;
    if (v.insecure) tls["insecure"] = true;
    if (v.tls == Security::tls && !v.alpn.empty()) tls["alpn"] = v.alpn;
    tls["utls"] = {{"enabled", true}, {"fingerprint", v.fingerprint.value_or("chrome")}};
    if (v.tls == Security::reality) {
        Json reality = {{"enabled", true}};
        if (v.public_key) reality["public_key"] = *v.public_key;
        if (v.short_id) reality["short_id"] = *v.short_id;
        tls["reality"] = std::move(reality);
    }
    return tls;
}

// Only ws, grpc and http have a transport object; tcp has none.
Json vless_transport(const Vless& v) {
    Json t = Json::object();
    switch (v.transport) {
        case Transport::ws:
            t["type"] = "ws";
            if (v.host) t["headers"] = {{"Host", *v.host}};
            if (v.path) t["path"] = *v.path;
            break;
        case Transport::grpc:
            t["type"] = "grpc";
            t["service_name"] = v.service_name.value_or("");
            break;
        case Transport::http:
            t["type"] = "http";
            if (v.host) t["host"] = Json::array({*v.host});
            if (v.path) t["path"] = *v.path;
            break;
        case Transport::tcp:
        case Transport::xhttp:
            break;
    }
    return t;
}

std::expected<Json, CoreError> vless_outbound(const Vless& v, std::string_view tag) {
    if (v.transport == Transport::xhttp) return std::unexpected(CoreError{RequiresCore{"xray"}});
    Json out = {
        {"type", "vless"},
        {"tag", tag},
        {"server", v.server},
        {"server_port", v.port},
        {"uuid", v.uuid},
    };
    if (v.flow) out["flow"] = *v.flow;
    if (v.tls != Security::none) out["tls"] = vless_tls(v);
    if (v.transport != Transport::tcp) out["transport"] = vless_transport(v);
    return out;
}

const std::string& server_host(const ProxyOutbound& outbound) {
    return std::visit([](const auto& o) -> const std::string& { return o.server; }, outbound);
}

Json dns_server(std::string_view address, std::string_view detour, std::string_view tag) {
    return {{"address", address}, {"detour", detour}, {"tag", tag}};
}

Json tun_inbound(const TunOptions& o) {
    return {
        {"address", Json::array({o.tun_address})},
        {"auto_route", true},
        {"interface_name", o.interface_name},
        {"mtu", o.mtu},
        {"stack", o.stack},
        {"strict_route", o.strict_route},
        {"tag", "tun-in"},
        {"type", "tun"},
    };
}

// The skeleton both documents share; `route_rules` holds whatever rules go
// before the three common ones.
Json skeleton(Json proxy_outbound, Json dns_rules, Json route_rules, const TunOptions& o) {
    route_rules.push_back({{"action", "sniff"}});
    route_rules.push_back({{"action", "hijack-dns"}, {"protocol", "dns"}});
    route_rules.push_back({{"ip_is_private", true}, {"outbound", "direct"}});

    Json outbounds = Json::array();
    outbounds.push_back(std::move(proxy_outbound));
    outbounds.push_back({{"tag", "direct"}, {"type", "direct"}});

    return {
        {"dns",
         {
             {"final", "remote"},
             {"rules", std::move(dns_rules)},
             {"servers", Json::array({dns_server(o.dns_remote, "proxy", "remote"), dns_server(o.dns_direct, "direct", "local")})},
             {"strategy", "prefer_ipv4"},
         }},
        {"inbounds", Json::array({tun_inbound(o)})},
        {"log", {{"level", "info"}, {"timestamp", true}}},
        {"outbounds", std::move(outbounds)},
        {"route",
         {
             {"auto_detect_interface", true},
             {"final", "proxy"},
             {"rules", std::move(route_rules)},
         }},
    };
}

}  // namespace

bool is_address_literal(std::string_view host) {
    {
        AddressCursor c(host);
        if (c.read_ipv4() && c.at_end()) return true;
    }
    AddressCursor c(host);
    return c.read_ipv6() && c.at_end();
}

std::expected<Json, CoreError> singbox_outbound(const ProxyOutbound& outbound, std::string_view tag) {
    if (const auto* h = std::get_if<Hysteria2>(&outbound)) return hysteria2_outbound(*h, tag);
    return vless_outbound(std::get<Vless>(outbound), tag);
}

std::expected<Json, CoreError> singbox_profile_config(const Profile& profile, const TunOptions& options) {
    auto outbound = singbox_outbound(profile.outbound, "proxy");
    if (!outbound) return std::unexpected(std::move(outbound.error()));

    // The server's own name must not be resolved through the tunnel it opens.
    Json dns_rules = Json::array();
    const std::string& host = server_host(profile.outbound);
    if (!is_address_literal(host)) dns_rules.push_back({{"domain", Json::array({host})}, {"server", "local"}});

    return skeleton(std::move(*outbound), std::move(dns_rules), Json::array(), options);
}

Json singbox_tun_config(Json proxy_outbound, Json dns_rules, const TunOptions& options) {
    // Xray's own connections to the server leave directly, or they would loop
    // back into the tunnel.
    Json route_rules = Json::array();
    route_rules.push_back({{"outbound", "direct"}, {"process_name", Json::array({"xray.exe", "xray"})}});
    return skeleton(std::move(proxy_outbound), std::move(dns_rules), std::move(route_rules), options);
}

Json singbox_socks_front(std::uint16_t port, const TunOptions& options) {
    Json socks = {
        {"server", "127.0.0.1"},
        {"server_port", port},
        {"tag", "proxy"},
        {"type", "socks"},
        {"version", "5"},
    };
    return singbox_tun_config(std::move(socks), Json::array(), options);
}

}  // namespace tesmir::core
