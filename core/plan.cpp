#include "core/plan.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <optional>
#include <utility>

#include "core/json_writer.hpp"
#include "core/singbox.hpp"
#include "core/xray.hpp"

namespace tesmir::core {
namespace {

std::string_view json_kind(JsonText value) {
    switch (value.text().empty() ? 'n' : value.text().front()) {
        case 'n': return "null";
        case 't':
        case 'f': return "a boolean";
        case '"': return "a string";
        case '[': return "an array";
        default: return "a number";
    }
}

// The two local inbounds the rest of the system relies on, in place of any
// the raw configuration brings.
void write_raw_inbounds(JsonWriter& w) {
    w.key("inbounds").begin_array();
    w.begin_object().member("listen", "127.0.0.1").member("port", std::uint64_t{kXraySocksPort}).member("protocol", "socks");
    w.key("settings").begin_object().member("auth", "noauth").member("udp", true).end_object();
    w.member("tag", "socks").end_object();
    w.begin_object().member("listen", "127.0.0.1").member("port", std::uint64_t{kXrayHttpPort}).member("protocol", "http");
    w.member("tag", "http").end_object();
    w.end_array();
}

// A provider's document must not reach past the engine: no control API or
// metrics listener (which it could open on every address), no reverse tunnel
// into the user's network, and no log file anywhere on the user's disk.
bool confined_away(std::string_view key) { return key == "api" || key == "metrics" || key == "reverse"; }

// The log keeps its level only.
void write_level_only(std::string& out, JsonText log) {
    out += '{';
    for_each_member(log, [&](std::string_view key, std::string_view key_text, JsonText value) {
        if (key != "loglevel") return;
        out += key_text;
        out += ':';
        out += value.text();
    });
    out += '}';
}

// The raw configuration runs as it came, confined as above, except that its
// inbounds become the two local ones. Its top-level members are taken one by
// one, in their (sorted) order.
std::expected<JsonDocument, CoreError> raw_xray_document(JsonText raw) {
    if (!raw.is_object()) {
        return std::unexpected(
            CoreError{InvalidConfig{fmt::format("raw Xray configuration is not a JSON object (it is {})", json_kind(raw))}});
    }
    std::string out;
    out.reserve(raw.text().size() + 256);
    JsonWriter w(out);
    w.begin_object();
    bool inbounds_written = false;
    for_each_member(raw, [&](std::string_view key, std::string_view key_text, JsonText value) {
        if (!inbounds_written && key >= "inbounds") {
            write_raw_inbounds(w);
            inbounds_written = true;
            if (key == "inbounds") return;
        }
        if (confined_away(key)) return;
        w.raw(key_text);
        out += ':';
        if (key == "log") {
            write_level_only(out, value);
        } else {
            out += value.text();
        }
    });
    if (!inbounds_written) write_raw_inbounds(w);
    w.end_object();
    return JsonDocument::from_canonical(std::move(out));
}

// Both engines read a REALITY short id into 8 bytes and crash, instead of
// complaining, when its hex holds more; everything else wrong with a key or
// an id they refuse with a line of their own.
constexpr std::size_t kRealityShortIdDigits = 16;

std::optional<CoreError> crashes_the_engines(const Profile& profile) {
    const auto* v = std::get_if<Vless>(&profile.outbound);
    if (v == nullptr || v->tls != Security::reality || !v->short_id || v->short_id->size() <= kRealityShortIdDigits) {
        return std::nullopt;
    }
    return CoreError{
        InvalidConfig{fmt::format("REALITY short id \"{}\" is longer than 16 hexadecimal digits", *v->short_id)}};
}

}  // namespace

std::string_view engine_kind_text(EngineKind kind) {
    return kind == EngineKind::Xray ? "xray" : "sing-box";
}

std::expected<CoreConfigs, CoreError> build_core_configs(const Profile& profile, const TunOptions& options) {
    if (profile.raw_xray) {
        auto xray = raw_xray_document(*profile.raw_xray);
        if (!xray) return std::unexpected(std::move(xray.error()));
        return CoreConfigs{
            CoreConfigs::XrayAndSingBox{std::move(*xray), singbox_socks_front_document(kXraySocksPort, options)}};
    }
    if (auto refusal = crashes_the_engines(profile)) return std::unexpected(std::move(*refusal));
    if (const auto* v = std::get_if<Vless>(&profile.outbound); v != nullptr && v->transport == Transport::xhttp) {
        auto xray = xray_profile_document(profile, kXraySocksPort);
        if (!xray) return std::unexpected(std::move(xray.error()));
        return CoreConfigs{
            CoreConfigs::XrayAndSingBox{std::move(*xray), singbox_socks_front_document(kXraySocksPort, options)}};
    }
    auto singbox = singbox_profile_document(profile, options);
    if (!singbox) return std::unexpected(std::move(singbox.error()));
    return CoreConfigs{CoreConfigs::SingBox{std::move(*singbox)}};
}

std::vector<ConfigFile> core_config_files(CoreConfigs plan) {
    std::vector<ConfigFile> files;
    if (auto* solo = std::get_if<CoreConfigs::SingBox>(&plan.plan)) {
        files.push_back({std::move(solo->singbox), "sing-box.json", EngineKind::SingBox});
    } else {
        auto& pair = std::get<CoreConfigs::XrayAndSingBox>(plan.plan);
        files.reserve(2);
        files.push_back({std::move(pair.xray), "xray.json", EngineKind::Xray});
        files.push_back({std::move(pair.singbox), "sing-box.json", EngineKind::SingBox});
    }
    return files;
}

std::string_view engine_label(const CoreConfigs& plan) {
    return std::holds_alternative<CoreConfigs::SingBox>(plan.plan) ? "sing-box" : "xray+sing-box";
}

}  // namespace tesmir::core
