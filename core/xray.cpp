#include "core/xray.hpp"

#include <string>
#include <utility>

namespace tesmir::core {
namespace {

Json tls_settings(const Vless& v, const std::string& fingerprint) {
    Json s = {{"fingerprint", fingerprint}, {"allowInsecure", v.insecure}};
    if (v.sni) s["serverName"] = *v.sni;
    if (!v.alpn.empty()) s["alpn"] = v.alpn;
    return s;
}

Json reality_settings(const Vless& v, const std::string& fingerprint) {
    Json s = {{"fingerprint", fingerprint}, {"spiderX", ""}};
    if (v.sni) s["serverName"] = *v.sni;
    if (v.public_key) s["publicKey"] = *v.public_key;
    if (v.short_id) s["shortId"] = *v.short_id;
    return s;
}

Json stream_settings(const Vless& v) {
    Json s = {
        {"network", transport_text(v.transport)},
        {"security", security_text(v.tls)},
    };
    const std::string fingerprint(v.fingerprint.value_or("chrome"));
    switch (v.tls) {
        case Security::tls: s["tlsSettings"] = tls_settings(v, fingerprint); break;
        case Security::reality: s["realitySettings"] = reality_settings(v, fingerprint); break;
        case Security::none: break;
    }

    // The transport's settings object is written even when nothing fills it.
    Json t = Json::object();
    switch (v.transport) {
        case Transport::tcp:
            return s;
        case Transport::ws:
            if (v.host) t["headers"] = {{"Host", *v.host}};
            if (v.path) t["path"] = *v.path;
            s["wsSettings"] = std::move(t);
            break;
        case Transport::grpc:
            t["serviceName"] = v.service_name.value_or("");
            s["grpcSettings"] = std::move(t);
            break;
        case Transport::http:
            if (v.host) t["host"] = Json::array({*v.host});
            if (v.path) t["path"] = *v.path;
            s["httpSettings"] = std::move(t);
            break;
        case Transport::xhttp:
            if (v.host) t["host"] = *v.host;
            if (v.path) t["path"] = *v.path;
            s["xhttpSettings"] = std::move(t);
            break;
    }
    return s;
}

}  // namespace

std::expected<Json, CoreError> xray_vless_outbound(const ProxyOutbound& outbound, std::string_view tag) {
    const auto* v = std::get_if<Vless>(&outbound);
    if (v == nullptr) return std::unexpected(CoreError{RequiresCore{"sing-box"}});

    Json user = {{"id", v->uuid}, {"encryption", "none"}};
    if (v->flow) user["flow"] = *v->flow;

    Json server = {
        {"address", v->server},
        {"port", v->port},
        {"users", Json::array({std::move(user)})},
    };
    return Json{
        {"protocol", "vless"},
        {"tag", tag},
        {"settings", {{"vnext", Json::array({std::move(server)})}}},
        {"streamSettings", stream_settings(*v)},
    };
}

std::expected<Json, CoreError> xray_profile_config(const Profile& profile, std::uint16_t port) {
    auto proxy = xray_vless_outbound(profile.outbound, "proxy");
    if (!proxy) return std::unexpected(std::move(proxy.error()));

    Json socks_in = {
        {"listen", "127.0.0.1"},
        {"port", port},
        {"protocol", "socks"},
        {"settings", {{"auth", "noauth"}, {"udp", true}}},
        {"tag", "socks-in"},
    };
    Json outbounds = Json::array();
    outbounds.push_back(std::move(*proxy));
    outbounds.push_back({{"protocol", "freedom"}, {"tag", "direct"}});
    return Json{
        {"inbounds", Json::array({std::move(socks_in)})},
        {"log", {{"loglevel", "warning"}}},
        {"outbounds", std::move(outbounds)},
    };
}

}  // namespace tesmir::core
