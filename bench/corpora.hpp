// The inputs the benchmarks (and the golden comparisons over them) share: a
// mix of share links as a large subscription brings them, the four body
// shapes, and a mix of profiles for the engine plan.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/profile.hpp"

namespace tesmir::bench {

// One link of the mix: reality, ws+tls, grpc, a bare one, and Hysteria2
// (obfuscated, or on an IPv6 literal when `with_ipv6`).
inline std::string mixed_link(std::size_t i, bool with_ipv6) {
    // The decimal index is spliced into ids, hosts, passwords and fragments, so the links of a mix
    // differ from one another.
    const std::string n = std::to_string(i);
    // The index modulo 5 picks the kind, so each kind makes up a fifth of the mix: i = 7 gives 7 %
    // 5 = 2, the gRPC link.
    switch (i % 5) {
        case 0:
            return "vless://6a7c1f0e-58b2-4d0c-9a5e-" + n + "@nl-" + n +
                   ".example.net:443?encryption=none&flow=xtls-rprx-vision&security=reality"
                   "&sni=www.microsoft.com&fp=chrome&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sid=6ba85179e30d4fc2"
                   "&type=tcp&headerType=none#%F0%9F%87%B3%F0%9F%87%B1%20Netherlands%20" + n;
        case 1:
            return "vless://b831381d-6324-4d53-ad4f-8cda48b3" + n + "@cdn" + n +
                   ".example.org:443?encryption=none&security=tls&sni=cdn.example.org&alpn=h2%2Chttp%2F1.1"
                   "&fp=firefox&type=ws&host=cdn.example.org&path=%2Fws%3Fed%3D2048#WS%20TLS%20" + n;
        case 2:
            // The last address octet is i % 250, so it stays in 0..249: i = 260 gives
            // 198.51.100.10.
            return "vless://0f3a" + n + "@198.51.100." + std::to_string(i % 250) +
                   ":8443?security=tls&sni=grpc.example.com&type=grpc&serviceName=grpc-" + n + "&mode=gun#gRPC%20" + n;
        case 3:
            // The port is 1000 + i % 60000, which stays within 1000..60999 and so fits a 16-bit
            // port.
            return "vless://plain-" + n + "@203.0.113.7:" + std::to_string(1000 + i % 60000) + "#Plain%20" + n;
        default:
            // Only indexes that are 4 mod 5 arrive here. With with_ipv6 set, the even ones (4, 14,
            // 24) take the IPv6 form below and the odd ones (9, 19) take this one, so a tenth of
            // the mix is IPv6.
            if (!with_ipv6 || i % 2) {
                return "hysteria2://s3cr3t%40pass" + n + "@hy.example.com:" + std::to_string(20000 + i % 1000) +
                       "?sni=hy.example.com&obfs=salamander&obfs-password=0bf5" + n + "&insecure=0#Hy2%20obfs%20" + n;
            }
            // The IPv6 literal is bracketed so that its colons are not read as the port separator,
            // and its last group is i % 9.
            return "hy2://letmein" + n + "@[2001:db8::" + std::to_string(i % 9) + "]/?sni=h.example#Hy2%20" + n;
    }
}

// The 100,000-link mix of the link benchmark.
inline std::vector<std::string> link_mix(std::size_t count) {
    std::vector<std::string> links;
    // Reserving count slots up front keeps push_back from regrowing the vector while it fills.
    links.reserve(count);
    for (std::size_t i = 0; i < count; ++i) links.push_back(mixed_link(i, true));
    return links;
}

// A plain list: one link a line.
inline std::string plain_list(std::size_t count) {
    std::string body;
    for (std::size_t i = 0; i < count; ++i) body += mixed_link(i, false) + "\n";
    return body;
}

// Standard Base64 with padding, wrapped at 76 with CR LF, as providers serve it.
inline std::string base64_wrapped(std::string_view bytes) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string flat;
    // Each step takes up to three input bytes and emits four characters.
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        // Missing bytes of a short final group count as zero, so the 24-bit value is always built
        // from three bytes.
        for (std::size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0U);
        // Only the first n + 1 of the four sextets carry data and the rest become '=': one
        // leftover byte gives two characters and '==', two leftover bytes give three characters
        // and '='.
        for (std::size_t k = 0; k < 4; ++k) flat += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 0x3F] : '=';
    }
    std::string out;
    // append stops at the end of flat, so the last line may be shorter than 76. Every line, the
    // last one too, ends in CR LF, and empty input gives an empty string.
    for (std::size_t i = 0; i < flat.size(); i += 76) out.append(flat, i, 76).append("\r\n");
    return out;
}

// A Clash document with count proxy entries indented under proxies:, followed by groups and rules.
inline std::string clash_document(std::size_t count) {
    // Top-level keys come before the proxies list, so a reader must step past them to reach it.
    std::string body = "port: 7890\nmode: rule\ndns:\n  enable: true\nproxies:\n";
    for (std::size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        // Every third entry (i = 2, 5, 8) is Hysteria2; the other two thirds are VLESS entries
        // with network ws.
        if (i % 3 == 2) {
            body += "  - name: \"Hy2 " + n + "\"\n    type: hysteria2\n    server: hy" + n +
                    ".example.com\n    port: " + std::to_string(20000 + i % 1000) + "\n    password: 'pw-" + n +
                    "'\n    sni: hy.example.com\n    skip-cert-verify: false\n    # salamander\n    obfs: salamander\n"
                    "    obfs-password: ob" + n + "\n\n";
        } else {
            // Each entry ends with a blank line, and the VLESS ones carry both ws-opts and
            // reality-opts.
            body += "  - name: \"NL " + n + "\"\n    type: vless\n    server: nl" + n +
                    ".example.net\n    port: 443\n    uuid: 6a7c1f0e-58b2-4d0c-9a5e-" + n +
                    "\n    network: ws\n    tls: true\n    udp: true\n    servername: cdn.example.org\n"
                    "    client-fingerprint: chrome\n    ws-opts:\n      path: /ws?ed=2048\n      headers:\n"
                    "        Host: cdn.example.org\n    reality-opts:\n      public-key: SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB\n"
                    "      short-id: 6ba85179\n\n";
        }
    }
    // The sections after the proxy list mark where it ends; body_shapes cuts the entries out at
    // "proxy-groups:".
    body += "proxy-groups:\n  - name: Auto\n    type: url-test\nrules:\n  - MATCH,Auto\n";
    return body;
}

// A JSON array of count complete Xray configurations, each element on a line of its own.
inline std::string xray_array(std::size_t count) {
    std::string body = "[\n";
    for (std::size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        // The separator is written before every entry except the first, so the array never has a
        // trailing comma; count 0 gives "[\n\n]\n".
        if (i != 0) body += ",\n";
        body += R"({"remarks":"\ud83c\uddf3\ud83c\uddf1 Node )" + n +
                R"(","log":{"loglevel":"warning"},"dns":{"servers":["1.1.1.1","8.8.8.8"]},)"
                R"("inbounds":[{"tag":"socks","port":10808,"listen":"127.0.0.1","protocol":"socks","settings":{"udp":true},)"
                R"("sniffing":{"enabled":true,"destOverride":["http","tls","quic"]}}],)"
                R"("outbounds":[{"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"nl)" + n +
                R"(.example.net","port":443,"users":[{"id":"6a7c1f0e-58b2-4d0c-9a5e-)" + n +
                R"(","encryption":"none","flow":"xtls-rprx-vision"}]}]},"streamSettings":{"network":"tcp","security":"reality",)"
                R"("realitySettings":{"serverName":"www.microsoft.com","fingerprint":"chrome",)"
                R"("publicKey":"SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc","shortId":"6ba85179","spiderX":"/"}}},)"
                R"({"tag":"direct","protocol":"freedom"},{"tag":"block","protocol":"blackhole"}],)"
                R"("routing":{"domainStrategy":"IPIfNonMatch","rules":[{"type":"field","ip":["geoip:private"],"outboundTag":"direct"},)"
                R"({"type":"field","domain":["geosite:category-ads-all"],"outboundTag":"block"}]}})";
    }
    body += "\n]\n";
    return body;
}

// Every transport and security, both outbounds, some with a raw Xray
// configuration of their own.
inline std::vector<core::Profile> plan_profiles(std::size_t count) {
    using namespace core;
    static constexpr Transport kTransports[] = {Transport::tcp, Transport::ws, Transport::grpc, Transport::http,
                                                Transport::xhttp};
    static constexpr Security kSecurities[] = {Security::none, Security::tls, Security::reality};
    std::vector<Profile> profiles;
    profiles.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        Profile p;
        p.name = "Server " + n;
        // Indexes 5, 11, 17 and so on (i % 6 == 5) become Hysteria2, a sixth of the profiles; the
        // rest are VLESS.
        if (i % 6 == 5) {
            Hysteria2 h;
            // Among those indexes, i % 12 == 5 takes a host name and i % 12 == 11 takes an IPv6
            // address whose last group is i % 65535 written in decimal: i = 11 gives 2001:db8::11.
            h.server = (i % 12 == 5) ? "hy" + n + ".example.com" : "2001:db8::" + std::to_string(i % 0xffff);
            h.port = static_cast<std::uint16_t>(20000 + i % 1000);
            h.password = "s3cr3t-" + n;
            h.sni = "hy.example.com";
            h.insecure = i % 2 == 0;
            if (i % 3 == 0) h.obfs_password = "obfs-" + n;
            p.outbound = std::move(h);
        } else {
            Vless v;
            // Every fourth index takes a literal IPv4 address; the rest take a host name.
            v.server = (i % 4 == 0) ? "198.51.100." + std::to_string(i % 250) : "nl-" + n + ".example.net";
            v.port = 443;
            v.uuid = "6a7c1f0e-58b2-4d0c-9a5e-" + n;
            // Transport cycles with i % 5 and security with (i / 5) % 3, so indexes 0-4 have no
            // security, 5-9 use TLS and 10-14 use Reality. Every fifteen indexes cover each
            // pairing once, except those indexes that become Hysteria2.
            v.transport = kTransports[i % 5];
            v.tls = kSecurities[(i / 5) % 3];
            // Only Reality profiles get a flow, public key and short id.
            if (v.tls == Security::reality) {
                v.flow = "xtls-rprx-vision";
                v.public_key = "SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc";
                v.short_id = "6ba85179e30d4fc2";
            }
            // SNI, fingerprint, ALPN, path, host and service name are set on every VLESS profile,
            // whatever its transport or security.
            v.sni = "www.microsoft.com";
            v.fingerprint = "chrome";
            v.alpn = {"h2", "http/1.1"};
            v.path = "/path-" + n;
            v.host = "cdn.example.org";
            v.service_name = "grpc-" + n;
            p.outbound = std::move(v);
        }
        // Every fiftieth profile carries a raw Xray configuration. Since 50k mod 6 is always even
        // and never 5, these are all VLESS profiles, never Hysteria2.
        if (i % 50 == 0) {
            p.raw_xray = Json{{"log", {{"loglevel", "warning"}}},
                              {"inbounds", Json::array({Json{{"port", 1080}, {"protocol", "socks"}}})},
                              {"outbounds", Json::array({Json{{"protocol", "freedom"}, {"tag", "direct"}}})},
                              {"routing", {{"domainStrategy", "IPIfNonMatch"}, {"rules", Json::array()}}}};
        }
        profiles.push_back(std::move(p));
    }
    return profiles;
}

}  // namespace tesmir::bench
