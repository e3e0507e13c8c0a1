// Small builders for profiles in tests: designated initialisers that skip
// members trip -Wmissing-field-initializers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/profile.hpp"

namespace tesmir::core::test_builders {

inline Vless make_vless(std::string server, std::uint16_t port, std::string uuid, Transport transport = Transport::tcp,
                 Security security = Security::none) {
    Vless v;
    v.server = std::move(server);
    v.port = port;
    v.uuid = std::move(uuid);
    v.transport = transport;
    v.tls = security;
    return v;
}

// Every optional field set, so each row shows what its transport and
// security leave out.
inline Vless full_vless(Transport transport, Security security) {
    return Vless{.server = "vpn.example.com",
                 .port = 443,
                 .uuid = "u-1",
                 .flow = "xtls-rprx-vision",
                 .transport = transport,
                 .tls = security,
                 .sni = "sni.example",
                 .fingerprint = "firefox",
                 .alpn = {"h2", "http/1.1"},
                 .insecure = true,
                 .public_key = "PBK",
                 .short_id = "ab",
                 .path = "/p",
                 .host = "h.example",
                 .service_name = "svc"};
}

inline Hysteria2 make_hy(std::string server, std::uint16_t port, std::string password) {
    Hysteria2 h;
    h.server = std::move(server);
    h.port = port;
    h.password = std::move(password);
    return h;
}

inline Profile make_profile(std::string name, ProxyOutbound outbound) {
    Profile p;
    p.name = std::move(name);
    p.outbound = std::move(outbound);
    return p;
}

template <class T, class Change>
T with(T value, Change change) {
    change(value);
    return value;
}

// Expected documents are written spread over lines; the builders' compact
// form has no white space outside strings.
inline std::string squeeze(std::string_view text) {
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            out += c;
            if (c == '\\' && i + 1 < text.size()) {
                out += text[++i];
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
            out += c;
        }
    }
    return out;
}

}  // namespace tesmir::core::test_builders
