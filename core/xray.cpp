/*
 * Builds Xray configuration for a VLESS outbound by writing JSON text member by member with a
 * JsonWriter, without building a tree first. write_stream_settings and write_vless_outbound emit
 * one outbound. xray_vless_outbound parses that text back into a Json. xray_profile_document wraps
 * the outbound with a SOCKS inbound and a "direct" outbound and keeps the text as a JsonDocument,
 * which xray_profile_config then converts. Any outbound other than Vless yields RequiresCore
 * "sing-box" before anything is written.
 */
#include "core/xray.hpp"

#include <string>
#include <utility>

#include "core/json_writer.hpp"
#include "core/result.hpp"

namespace tesmir::core {
namespace {

// Written member by member, keys in sorted byte order in every object, as the
// generic writer would order them.

void write_stream_settings(JsonWriter& w, const Vless& v) {
    // One default serves both TLS and REALITY: a profile without a fingerprint gets "chrome" in
    // whichever settings object is written.
    const std::string_view fingerprint = v.fingerprint.value_or("chrome");
    w.begin_object();
    // The transport's settings object is written even when nothing fills it.
    if (v.transport == Transport::grpc) {
        w.key("grpcSettings").begin_object().member("serviceName", v.service_name.value_or("")).end_object();
    }
    if (v.transport == Transport::http) {
        w.key("httpSettings").begin_object();
        if (v.host) w.key("host").begin_array().string(*v.host).end_array();
        if (v.path) w.member("path", *v.path);
        w.end_object();
    }
    w.member("network", transport_text(v.transport));
    if (v.tls == Security::reality) {
        w.key("realitySettings").begin_object().member("fingerprint", fingerprint);
        if (v.public_key) w.member("publicKey", *v.public_key);
        if (v.sni) w.member("serverName", *v.sni);
        if (v.short_id) w.member("shortId", *v.short_id);
        w.member("spiderX", "").end_object();
    }
    w.member("security", security_text(v.tls));
    if (v.tls == Security::tls) {
        w.key("tlsSettings").begin_object().member("allowInsecure", v.insecure);
        if (!v.alpn.empty()) {
            w.key("alpn").begin_array();
            for (const auto& protocol : v.alpn) w.string(protocol);
            w.end_array();
        }
        w.member("fingerprint", fingerprint);
        if (v.sni) w.member("serverName", *v.sni);
        w.end_object();
    }
    if (v.transport == Transport::ws) {
        w.key("wsSettings").begin_object();
        if (v.host) w.key("headers").begin_object().member("Host", *v.host).end_object();
        if (v.path) w.member("path", *v.path);
        w.end_object();
    }
    if (v.transport == Transport::xhttp) {
        w.key("xhttpSettings").begin_object();
        if (v.host) w.member("host", *v.host);
        if (v.path) w.member("path", *v.path);
        w.end_object();
    }
    w.end_object();
}

std::optional<CoreError> write_vless_outbound(JsonWriter& w, const ProxyOutbound& outbound, std::string_view tag) {
    const auto* v = std::get_if<Vless>(&outbound);
    // Checked before the first write, so a refused outbound leaves the writer untouched.
    if (v == nullptr) return CoreError{RequiresCore{"sing-box"}};
    w.begin_object().member("protocol", "vless");
    w.key("settings").begin_object().key("vnext").begin_array().begin_object();
    // Keys inside each object are also written in sorted order: address, port, users, and then
    // encryption, flow, id.
    w.member("address", v->server).member("port", std::uint64_t{v->port});
    w.key("users").begin_array().begin_object().member("encryption", "none");
    if (v->flow) w.member("flow", *v->flow);
    w.member("id", v->uuid).end_object().end_array();
    w.end_object().end_array().end_object();
    w.key("streamSettings");
    write_stream_settings(w, *v);
    w.member("tag", tag).end_object();
    return std::nullopt;
}

Json tree(const std::string& text) {
    // Text this module wrote itself always parses.
    auto parsed = parse_json(text);
    // A failed parse falls back to a default-constructed Json instead of an error.
    return parsed ? std::move(*parsed) : Json();
}

}  // namespace

std::expected<Json, CoreError> xray_vless_outbound(const ProxyOutbound& outbound, std::string_view tag) {
    std::string out;
    JsonWriter w(out);
    if (auto error = write_vless_outbound(w, outbound, tag)) return std::unexpected(std::move(*error));
    return tree(out);
}

std::expected<JsonDocument, CoreError> xray_profile_document(const Profile& profile, std::uint16_t port) {
    std::string out;
    out.reserve(1024);
    JsonWriter w(out);
    // Top-level keys come in sorted order too: inbounds, log, outbounds.
    w.begin_object().key("inbounds").begin_array().begin_object();
    w.member("listen", "127.0.0.1").member("port", std::uint64_t{port}).member("protocol", "socks");
    w.key("settings").begin_object().member("auth", "noauth").member("udp", true).end_object();
    w.member("tag", "socks-in").end_object().end_array();
    w.key("log").begin_object().member("loglevel", "warning").end_object();
    w.key("outbounds").begin_array();
    // On error, the partly written text is dropped along with out.
    if (auto error = write_vless_outbound(w, profile.outbound, "proxy")) return std::unexpected(std::move(*error));
    w.begin_object().member("protocol", "freedom").member("tag", "direct").end_object();
    w.end_array().end_object();
    // Handed over as canonical text, relying on every object above having been written with sorted
    // keys.
    return JsonDocument::from_canonical(std::move(out));
}

std::expected<Json, CoreError> xray_profile_config(const Profile& profile, std::uint16_t port) {
    auto document = xray_profile_document(profile, port);
    TESMIR_RETURN_IF_ERROR(document);
    return document->to_json();
}

}  // namespace tesmir::core
