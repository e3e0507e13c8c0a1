#include "core/singbox.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "core/json_writer.hpp"
#include "core/result.hpp"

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

// The documents are written member by member, keys in sorted byte order in
// every object, as the generic writer would order them.

void write_hysteria2(JsonWriter& w, const Hysteria2& h, std::string_view tag) {
    w.begin_object();
    if (h.obfs_password) w.key("obfs").begin_object().member("password", *h.obfs_password).member("type", "salamander").end_object();
    w.member("password", h.password).member("server", h.server).member("server_port", std::uint64_t{h.port}).member("tag", tag);
    w.key("tls").begin_object().member("enabled", true);
    if (h.insecure) w.member("insecure", true);
    if (h.sni) w.member("server_name", *h.sni);
    w.end_object();
    w.member("type", "hysteria2").end_object();
}

// sing-box knows its uTLS fingerprints by lower-case names only; a link's
// "fp=Chrome" means what Xray, which lower-cases the name itself, reads.
std::string singbox_fingerprint(const OptionalText& fingerprint) {
    std::string name(fingerprint.value_or("chrome"));
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

// "xtls-rprx-vision-udp443" is Xray's Vision that lets UDP to port 443
// through; on the wire it is plain Vision, and sing-box's Vision lets that
// traffic through anyway, but it takes only the plain name.
std::string_view singbox_flow(std::string_view flow) {
    return flow == "xtls-rprx-vision-udp443" ? std::string_view("xtls-rprx-vision") : flow;
}

void write_vless_tls(JsonWriter& w, const Vless& v) {
    w.begin_object();
    // A WebSocket upgrade needs HTTP/1.1: Xray offers only that over ws,
    // whatever the list says, and sing-box does so when it is given no list.
    // Given one with h2, a server that picks h2 breaks the upgrade.
    if (v.tls == Security::tls && !v.alpn.empty() && v.transport != Transport::ws) {
        w.key("alpn").begin_array();
        for (const auto& protocol : v.alpn) w.string(protocol);
        w.end_array();
    }
    w.member("enabled", true);
    if (v.insecure) w.member("insecure", true);
    if (v.tls == Security::reality) {
        w.key("reality").begin_object().member("enabled", true);
        if (v.public_key) w.member("public_key", *v.public_key);
        if (v.short_id) w.member("short_id", *v.short_id);
        w.end_object();
    }
    if (v.sni) w.member("server_name", *v.sni);
    w.key("utls").begin_object().member("enabled", true).member("fingerprint", singbox_fingerprint(v.fingerprint)).end_object();
    w.end_object();
}

// Only ws, grpc and http have a transport object; tcp has none.
void write_vless_transport(JsonWriter& w, const Vless& v) {
    w.begin_object();
    switch (v.transport) {
        case Transport::ws:
            if (v.host) w.key("headers").begin_object().member("Host", *v.host).end_object();
            if (v.path) w.member("path", *v.path);
            w.member("type", "ws");
            break;
        case Transport::grpc:
            w.member("service_name", v.service_name.value_or("")).member("type", "grpc");
            break;
        case Transport::http:
            if (v.host) w.key("host").begin_array().string(*v.host).end_array();
            if (v.path) w.member("path", *v.path);
            w.member("type", "http");
            break;
        case Transport::tcp:
        case Transport::xhttp:
            break;
    }
    w.end_object();
}

std::optional<CoreError> write_outbound(JsonWriter& w, const ProxyOutbound& outbound, std::string_view tag) {
    if (const auto* h = std::get_if<Hysteria2>(&outbound)) {
        write_hysteria2(w, *h, tag);
        return std::nullopt;
    }
    const auto& v = std::get<Vless>(outbound);
    if (v.transport == Transport::xhttp) return CoreError{RequiresCore{"xray"}};
    w.begin_object();
    if (v.flow) w.member("flow", singbox_flow(*v.flow));
    w.member("server", v.server).member("server_port", std::uint64_t{v.port}).member("tag", tag);
    if (v.tls != Security::none) {
        w.key("tls");
        write_vless_tls(w, v);
    }
    if (v.transport != Transport::tcp) {
        w.key("transport");
        write_vless_transport(w, v);
    }
    w.member("type", "vless").member("uuid", v.uuid).end_object();
    return std::nullopt;
}

const std::string& server_host(const ProxyOutbound& outbound) {
    return std::visit([](const auto& o) -> const std::string& { return o.server; }, outbound);
}

// The skeleton both documents share. `proxy` writes the proxy outbound and
// `dns_rules` the DNS rules (each one value); `engine_rule` puts the rule
// that keeps the Xray process itself out of the tunnel before the common ones.
template <class Proxy, class DnsRules>
std::string skeleton(const Proxy& proxy, const DnsRules& dns_rules, bool engine_rule, const TunOptions& o) {
    std::string out;
    out.reserve(1536);
    JsonWriter w(out);
    w.begin_object();
    w.key("dns").begin_object().member("final", "remote").key("rules");
    dns_rules(w);
    w.key("servers").begin_array();
    w.begin_object().member("address", o.dns_remote).member("detour", "proxy").member("tag", "remote").end_object();
    w.begin_object().member("address", o.dns_direct).member("detour", "direct").member("tag", "local").end_object();
    w.end_array().member("strategy", "prefer_ipv4").end_object();

    w.key("inbounds").begin_array().begin_object();
    w.key("address").begin_array().string(o.tun_address).end_array();
    w.member("auto_route", true).member("interface_name", o.interface_name).member("mtu", std::uint64_t{o.mtu});
    w.member("stack", o.stack).member("strict_route", o.strict_route).member("tag", "tun-in").member("type", "tun");
    w.end_object().end_array();

    w.key("log").begin_object().member("level", "info").member("timestamp", true).end_object();

    w.key("outbounds").begin_array();
    proxy(w);
    w.begin_object().member("tag", "direct").member("type", "direct").end_object();
    w.end_array();

    w.key("route").begin_object().member("auto_detect_interface", true).member("final", "proxy").key("rules").begin_array();
    if (engine_rule) {
        // Xray's own connections to the server leave directly, or they would
        // loop back into the tunnel.
        w.begin_object().member("outbound", "direct");
        w.key("process_name").begin_array().string("xray.exe").string("xray").end_array().end_object();
    }
    w.begin_object().member("action", "sniff").end_object();
    w.begin_object().member("action", "hijack-dns").member("protocol", "dns").end_object();
    w.begin_object().member("ip_is_private", true).member("outbound", "direct").end_object();
    w.end_array().end_object();
    w.end_object();
    return out;
}

void write_socks(JsonWriter& w, std::uint16_t port) {
    w.begin_object().member("server", "127.0.0.1").member("server_port", std::uint64_t{port}).member("tag", "proxy");
    w.member("type", "socks").member("version", "5").end_object();
}

Json tree(const std::string& text) {
    // Text this module wrote itself always parses.
    auto parsed = parse_json(text);
    return parsed ? std::move(*parsed) : Json();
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
    std::string out;
    JsonWriter w(out);
    if (auto error = write_outbound(w, outbound, tag)) return std::unexpected(std::move(*error));
    return tree(out);
}

std::expected<JsonDocument, CoreError> singbox_profile_document(const Profile& profile, const TunOptions& options) {
    std::string outbound;
    JsonWriter ow(outbound);
    if (auto error = write_outbound(ow, profile.outbound, "proxy")) return std::unexpected(std::move(*error));

    // The server's own name must not be resolved through the tunnel it opens.
    const std::string& host = server_host(profile.outbound);
    const bool literal = is_address_literal(host);
    return JsonDocument::from_canonical(skeleton(
        [&](JsonWriter& w) { w.raw(outbound); },
        [&](JsonWriter& w) {
            w.begin_array();
            if (!literal) {
                w.begin_object().key("domain").begin_array().string(host).end_array().member("server", "local").end_object();
            }
            w.end_array();
        },
        false, options));
}

std::expected<Json, CoreError> singbox_profile_config(const Profile& profile, const TunOptions& options) {
    auto document = singbox_profile_document(profile, options);
    TESMIR_RETURN_IF_ERROR(document);
    return document->to_json();
}

Json singbox_tun_config(Json proxy_outbound, Json dns_rules, const TunOptions& options) {
    const std::string proxy = to_compact_json(proxy_outbound);
    const std::string rules = to_compact_json(dns_rules);
    return tree(skeleton([&](JsonWriter& w) { w.raw(proxy); }, [&](JsonWriter& w) { w.raw(rules); }, true, options));
}

JsonDocument singbox_socks_front_document(std::uint16_t port, const TunOptions& options) {
    return JsonDocument::from_canonical(skeleton([&](JsonWriter& w) { write_socks(w, port); },
                                                 [](JsonWriter& w) { w.begin_array().end_array(); }, true, options));
}

Json singbox_socks_front(std::uint16_t port, const TunOptions& options) {
    return singbox_socks_front_document(port, options).to_json();
}

}  // namespace tesmir::core
