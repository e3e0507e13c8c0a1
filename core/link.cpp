#include "core/link.hpp"

#include <utility>
#include <vector>

#include "core/text.hpp"

namespace tesmir::core {
namespace {

using Query = std::vector<std::pair<std::string, std::string>>;

// The value of the last occurrence of key, as the map of a query keeps it.
template <class Q>
auto* query_value(Q& query, std::string_view key) {
    for (auto it = query.rbegin(); it != query.rend(); ++it) {
        if (it->first == key) return &it->second;
    }
    return static_cast<decltype(&query.front().second)>(nullptr);
}

// Each key is taken once, so its value can be moved out of the query.
std::optional<std::string> non_empty(Query& query, std::string_view key) {
    std::string* v = query_value(query, key);
    if (v == nullptr || v->empty()) return std::nullopt;
    return std::move(*v);
}

bool query_is(const Query& query, std::string_view key, std::string_view expected) {
    const std::string* v = query_value(query, key);
    return v != nullptr && *v == expected;
}

bool query_true(const Query& query, std::string_view key) {
    const std::string* v = query_value(query, key);
    return v != nullptr && is_true(*v);
}

Query decode_query(const Url& url) {
    if (!url.query) return {};
    return parse_form_urlencoded(*url.query);
}

Transport transport_of(const Query& query) {
    const std::string* t = query_value(query, "type");
    if (t == nullptr) return Transport::tcp;
    if (*t == "ws") return Transport::ws;
    if (*t == "grpc") return Transport::grpc;
    if (*t == "http") return Transport::http;
    if (*t == "xhttp" || *t == "splithttp") return Transport::xhttp;
    return Transport::tcp;
}

Security security_of(const Query& query) {
    const std::string* s = query_value(query, "security");
    if (s == nullptr) return Security::none;
    if (*s == "tls" || *s == "xtls") return Security::tls;
    if (*s == "reality") return Security::reality;
    return Security::none;
}

std::vector<std::string> alpn_of(const Query& query) {
    std::vector<std::string> out;
    const std::string* a = query_value(query, "alpn");
    if (a == nullptr) return out;
    std::string_view rest = *a;
    while (true) {
        auto comma = rest.find(',');
        auto piece = trim_unicode(rest.substr(0, comma));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

std::optional<std::string> host_of(Url& url) {
    if (!url.host || url.host->empty()) return std::nullopt;
    return std::move(url.host);
}

std::string name_of(const Url& url, const std::string& server) {
    auto name = link_name(url);
    return name ? std::move(*name) : server;
}

std::expected<Profile, CoreError> read_vless(Url&& url) {
    if (url.username.empty()) return std::unexpected(MalformedLink{"vless: missing uuid"});
    auto host = host_of(url);
    if (!host) return std::unexpected(MalformedLink{"vless: missing host"});
    if (!url.port) return std::unexpected(MalformedLink{"vless: missing port"});

    Query q = decode_query(url);
    Vless v;
    v.server = std::move(*host);
    v.port = *url.port;
    v.uuid = std::move(url.username);
    v.flow = non_empty(q, "flow");
    v.transport = transport_of(q);
    v.tls = security_of(q);
    v.sni = non_empty(q, "sni");
    if (!v.sni) v.sni = non_empty(q, "peer");
    v.fingerprint = non_empty(q, "fp");
    v.alpn = alpn_of(q);
    v.insecure = query_true(q, "allowInsecure");
    v.public_key = non_empty(q, "pbk");
    v.short_id = non_empty(q, "sid");
    v.path = non_empty(q, "path");
    v.host = non_empty(q, "host");
    v.service_name = non_empty(q, "serviceName");
    if (!v.service_name) v.service_name = non_empty(q, "servicename");

    Profile p;
    p.name = name_of(url, v.server);
    p.outbound = std::move(v);
    return p;
}

std::expected<Profile, CoreError> read_hysteria2(Url&& url) {
    std::string password = percent_decode_lossy(url.username);
    auto host = host_of(url);
    if (!host) return std::unexpected(MalformedLink{"hysteria2: missing host"});

    Query q = decode_query(url);
    Hysteria2 h;
    h.server = std::move(*host);
    h.port = url.port.value_or(443);
    h.password = std::move(password);
    h.sni = non_empty(q, "sni");
    h.insecure = query_true(q, "insecure");
    if (query_is(q, "obfs", "salamander")) h.obfs_password = non_empty(q, "obfs-password");

    Profile p;
    p.name = name_of(url, h.server);
    p.outbound = std::move(h);
    return p;
}

}  // namespace

bool is_true(std::string_view text) { return text == "1" || text == "true"; }

std::optional<std::string> link_name(const Url& url) {
    if (!url.fragment) return std::nullopt;
    std::string name = percent_decode_lossy(*url.fragment);
    if (name.empty()) return std::nullopt;
    return name;
}

std::expected<Profile, CoreError> parse_link(std::string_view link) {
    std::string_view s = trim_unicode(link);
    std::string_view scheme_part = s.substr(0, s.find("://"));
    if (scheme_part.empty()) return std::unexpected(UnsupportedScheme{""});
    std::string scheme = ascii_lower(scheme_part);
    bool vless = scheme == "vless";
    if (!vless && scheme != "hysteria2" && scheme != "hy2") return std::unexpected(UnsupportedScheme{std::move(scheme)});

    auto url = parse_url(s);
    if (!url) return std::unexpected(UrlError{std::move(url.error())});
    return vless ? read_vless(std::move(*url)) : read_hysteria2(std::move(*url));
}

std::optional<Profile> parse_link_ok(std::string_view link) {
    auto p = parse_link(link);
    if (!p) return std::nullopt;
    return std::move(*p);
}

}  // namespace tesmir::core
