#include "core/xray_import.hpp"

#include <array>
#include <cstdint>
#include <utility>

namespace tesmir::core {
namespace {

// Lookup by exact key; a value that is not an object has no members. A member
// holding null is found (it counts as present).
const Json* member(const Json* value, std::string_view key) {
    if (value == nullptr || !value->is_object()) return nullptr;
    const auto& object = value->get_ref<const Json::object_t&>();
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

const Json* member(const Json& value, std::string_view key) { return member(&value, key); }

std::optional<std::string> nonempty_str(const Json* object, std::string_view key) {
    const Json* v = member(object, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    const auto& s = v->get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    return s;
}

const std::string* string_member(const Json* object, std::string_view key) {
    const Json* v = member(object, key);
    return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// The first element of an array member with at least one element.
const Json* first_element(const Json* object, std::string_view key) {
    const Json* v = member(object, key);
    if (v == nullptr || !v->is_array() || v->empty()) return nullptr;
    return &v->front();
}

// A "port" member written as a non-negative integer.
enum class PortRead { absent, ok, out_of_range };

PortRead read_port(const Json* object, std::uint16_t& port) {
    const Json* v = member(object, "port");
    if (v == nullptr) return PortRead::absent;
    std::uint64_t n = 0;
    if (v->is_number_unsigned()) {
        n = v->get<std::uint64_t>();
    } else if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
        n = static_cast<std::uint64_t>(v->get<std::int64_t>());
    } else {
        return PortRead::absent;
    }
    // A port number that no 16-bit port can hold: the document is not one we
    // can show truthfully, so its outbound is refused rather than wrapped.
    if (n > 65535) return PortRead::out_of_range;
    port = static_cast<std::uint16_t>(n);
    return PortRead::ok;
}

// Port of the Hysteria readers: 443 when there is no port number.
bool read_port_or_443(const Json* object, std::uint16_t& port) {
    switch (read_port(object, port)) {
        case PortRead::ok: return true;
        case PortRead::absent: port = 443; return true;
        case PortRead::out_of_range: return false;
    }
    return false;
}

Transport transport_of(const Json* stream) {
    const std::string* network = string_member(stream, "network");
    const std::string_view n = network != nullptr ? std::string_view(*network) : "tcp";
    if (n == "ws") return Transport::ws;
    if (n == "h2" || n == "http") return Transport::http;
    if (n == "grpc") return Transport::grpc;
    if (n == "xhttp" || n == "splithttp") return Transport::xhttp;
    return Transport::tcp;
}

Security security_of(const Json* stream) {
    const std::string* security = string_member(stream, "security");
    const std::string_view s = security != nullptr ? std::string_view(*security) : "none";
    if (s == "tls" || s == "xtls") return Security::tls;
    if (s == "reality") return Security::reality;
    return Security::none;
}

bool bool_member(const Json* object, std::string_view key) {
    const Json* v = member(object, key);
    return v != nullptr && v->is_boolean() && v->get<bool>();
}

// "serverName" and "allowInsecure" of a "tlsSettings" member, when there is one.
void read_hysteria_tls(const Json& outbound, Hysteria2& out) {
    const Json* tls = member(member(outbound, "streamSettings"), "tlsSettings");
    if (tls == nullptr) return;
    out.sni = nonempty_str(tls, "serverName");
    out.insecure = bool_member(tls, "allowInsecure");
}

void read_security(const Json* stream, Vless& out) {
    if (const Json* reality = member(stream, "realitySettings")) {
        out.sni = nonempty_str(reality, "serverName");
        out.public_key = nonempty_str(reality, "publicKey");
        out.short_id = nonempty_str(reality, "shortId");
        out.fingerprint = nonempty_str(reality, "fingerprint");
    } else if (const Json* tls = member(stream, "tlsSettings")) {
        out.sni = nonempty_str(tls, "serverName");
        out.fingerprint = nonempty_str(tls, "fingerprint");
        const Json* alpn = member(tls, "alpn");
        if (alpn != nullptr && alpn->is_array()) {
            for (const Json& item : *alpn) {
                if (item.is_string()) out.alpn.push_back(item.get<std::string>());
            }
        }
        out.insecure = bool_member(tls, "allowInsecure");
    }
}

void read_transport_settings(const Json* stream, Vless& out) {
    switch (out.transport) {
        case Transport::grpc:
            if (const Json* grpc = member(stream, "grpcSettings")) out.service_name = nonempty_str(grpc, "serviceName");
            break;
        case Transport::http:
            if (const Json* http = member(stream, "httpSettings")) {
                out.path = nonempty_str(http, "path");
                const Json* host = first_element(http, "host");
                if (host != nullptr && host->is_string()) out.host = host->get<std::string>();
            }
            break;
        case Transport::xhttp: {
            const Json* xhttp = member(stream, "xhttpSettings");
            if (xhttp == nullptr) xhttp = member(stream, "splithttpSettings");
            if (xhttp != nullptr) {
                out.path = nonempty_str(xhttp, "path");
                out.host = nonempty_str(xhttp, "host");
            }
            break;
        }
        case Transport::ws:
            if (const Json* ws = member(stream, "wsSettings")) {
                out.path = nonempty_str(ws, "path");
                if (const std::string* host = string_member(member(ws, "headers"), "Host")) out.host = *host;
            }
            break;
        case Transport::tcp:
            break;
    }
}

// The outbound the document is meant to run: the one tagged "proxy", else the
// first of a proxy protocol.
const Json* chosen_outbound(const Json& outbounds) {
    for (const Json& outbound : outbounds) {
        const std::string* tag = string_member(&outbound, "tag");
        if (tag != nullptr && *tag == "proxy") return &outbound;
    }
    static constexpr std::array<std::string_view, 6> kProxyProtocols{"hy2",   "vless",    "vmess",
                                                                     "trojan", "hysteria", "hysteria2"};
    for (const Json& outbound : outbounds) {
        const std::string* protocol = string_member(&outbound, "protocol");
        if (protocol == nullptr) continue;
        for (const auto p : kProxyProtocols) {
            if (*protocol == p) return &outbound;
        }
    }
    return nullptr;
}

struct ConfigRead {
    std::string name;
    ProxyOutbound outbound;
};

std::optional<ConfigRead> read_config(const Json& document) {
    const Json* outbounds = member(document, "outbounds");
    if (outbounds == nullptr || !outbounds->is_array() || outbounds->empty()) return std::nullopt;
    const Json* chosen = chosen_outbound(*outbounds);
    if (chosen == nullptr) return std::nullopt;

    const std::string* protocol = string_member(chosen, "protocol");
    if (protocol == nullptr) return std::nullopt;
    std::optional<ProxyOutbound> outbound;
    if (*protocol == "vless") {
        if (auto v = vless_from_xray_outbound(*chosen)) outbound.emplace(std::move(*v));
    } else if (*protocol == "hysteria2" || *protocol == "hy2") {
        if (auto h = hysteria2_from_xray_outbound(*chosen)) outbound.emplace(std::move(*h));
    } else if (*protocol == "hysteria") {
        if (auto h = hysteria_from_xray_outbound(*chosen)) outbound.emplace(std::move(*h));
    }
    if (!outbound) return std::nullopt;

    auto name = json_nonempty_str(document, "remarks");
    return ConfigRead{name ? std::move(*name) : outbound_server(*outbound), std::move(*outbound)};
}

template <class Document>
std::optional<Profile> profile_from(Document&& document) {
    auto read = read_config(document);
    if (!read) return std::nullopt;
    Profile profile{std::move(read->name), std::move(read->outbound), std::nullopt, std::nullopt, std::nullopt};
    profile.raw_xray = OptionalJson(document);
    return profile;
}

// Only documents with a non-empty "outbounds" array can give a profile. Room
// for those is reserved up front: growing a large vector of profiles step by
// step costs more than reading them, and each candidate already holds more
// parsed memory than its profile will.
std::size_t candidate_count(const Json& array) {
    std::size_t count = 0;
    for (const Json& document : array) {
        const Json* outbounds = member(document, "outbounds");
        if (outbounds != nullptr && outbounds->is_array() && !outbounds->empty()) ++count;
    }
    return count;
}

}  // namespace

std::optional<std::string> json_nonempty_str(const Json& object, std::string_view key) {
    return nonempty_str(&object, key);
}

std::string outbound_server(const ProxyOutbound& outbound) {
    return std::visit([](const auto& o) { return o.server; }, outbound);
}

std::optional<Vless> vless_from_xray_outbound(const Json& outbound) {
    const Json* settings = member(outbound, "settings");
    if (settings == nullptr) return std::nullopt;

    Vless out;
    // Server form ("vnext" with users) or the flat form straight in settings.
    const Json* source = settings;
    const Json* user = settings;
    if (const Json* server = first_element(settings, "vnext")) {
        user = first_element(server, "users");
        if (user == nullptr) return std::nullopt;
        source = server;
    }
    auto address = nonempty_str(source, "address");
    if (!address) return std::nullopt;
    if (read_port(source, out.port) != PortRead::ok) return std::nullopt;
    auto id = nonempty_str(user, "id");
    if (!id) return std::nullopt;
    out.server = std::move(*address);
    out.uuid = std::move(*id);
    out.flow = nonempty_str(user, "flow");

    const Json* stream = member(outbound, "streamSettings");
    out.transport = transport_of(stream);
    out.tls = security_of(stream);
    if (stream != nullptr) {
        read_security(stream, out);
        read_transport_settings(stream, out);
    }
    return out;
}

std::optional<Hysteria2> hysteria2_from_xray_outbound(const Json& outbound) {
    const Json* settings = member(outbound, "settings");
    if (settings == nullptr) return std::nullopt;
    const Json* entry = first_element(settings, "servers");
    if (entry == nullptr) entry = settings;

    Hysteria2 out;
    auto address = nonempty_str(entry, "address");
    if (!address) return std::nullopt;
    out.server = std::move(*address);
    if (!read_port_or_443(entry, out.port)) return std::nullopt;
    out.password = nonempty_str(entry, "password").value_or(std::string{});
    read_hysteria_tls(outbound, out);
    return out;
}

std::optional<Hysteria2> hysteria_from_xray_outbound(const Json& outbound) {
    const Json* settings = member(outbound, "settings");
    if (settings == nullptr) return std::nullopt;

    Hysteria2 out;
    auto address = nonempty_str(settings, "address");
    if (!address) return std::nullopt;
    out.server = std::move(*address);
    if (!read_port_or_443(settings, out.port)) return std::nullopt;
    out.password =
        nonempty_str(member(member(outbound, "streamSettings"), "hysteriaSettings"), "auth").value_or(std::string{});
    read_hysteria_tls(outbound, out);
    return out;
}

std::optional<Profile> profile_from_xray_config(const Json& document) { return profile_from(document); }

std::vector<Profile> profiles_from_xray_json(const Json& value) {
    std::vector<Profile> profiles;
    if (value.is_array()) {
        profiles.reserve(candidate_count(value));
        for (const Json& document : value) {
            if (auto p = profile_from(document)) profiles.push_back(std::move(*p));
        }
    } else if (value.is_object()) {
        if (auto p = profile_from(value)) profiles.push_back(std::move(*p));
    }
    return profiles;
}

std::vector<Profile> profiles_from_xray_json(Json&& value) {
    std::vector<Profile> profiles;
    if (value.is_array()) {
        profiles.reserve(candidate_count(value));
        for (Json& document : value) {
            if (auto p = profile_from(std::move(document))) profiles.push_back(std::move(*p));
        }
    } else if (value.is_object()) {
        if (auto p = profile_from(std::move(value))) profiles.push_back(std::move(*p));
    }
    return profiles;
}

}  // namespace tesmir::core
