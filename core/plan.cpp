#include "core/plan.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/singbox.hpp"
#include "core/xray.hpp"

namespace tesmir::core {
namespace {

std::string_view json_kind(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::string: return "a string";
        case Json::value_t::array: return "an array";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return "a number";
        default: return "not an object";
    }
}

// The raw configuration runs as it came, except that its inbounds become the
// two local ones the rest of the system relies on.
std::expected<Json, CoreError> raw_xray_config(const Json& raw) {
    if (!raw.is_object()) {
        return std::unexpected(
            CoreError{InvalidConfig{fmt::format("raw Xray configuration is not a JSON object (it is {})", json_kind(raw))}});
    }
    Json config = raw;
    Json socks = {
        {"listen", "127.0.0.1"},
        {"port", kXraySocksPort},
        {"protocol", "socks"},
        {"settings", {{"auth", "noauth"}, {"udp", true}}},
        {"tag", "socks"},
    };
    Json http = {
        {"listen", "127.0.0.1"},
        {"port", kXrayHttpPort},
        {"protocol", "http"},
        {"tag", "http"},
    };
    config["inbounds"] = Json::array({std::move(socks), std::move(http)});
    return config;
}

}  // namespace

std::string_view engine_kind_text(EngineKind kind) {
    return kind == EngineKind::Xray ? "xray" : "sing-box";
}

std::expected<CoreConfigs, CoreError> build_core_configs(const Profile& profile, const TunOptions& options) {
    if (profile.raw_xray) {
        auto xray = raw_xray_config((*profile.raw_xray).to_json());
        if (!xray) return std::unexpected(std::move(xray.error()));
        return CoreConfigs{CoreConfigs::XrayAndSingBox{std::move(*xray), singbox_socks_front(kXraySocksPort, options)}};
    }
    if (const auto* v = std::get_if<Vless>(&profile.outbound); v != nullptr && v->transport == Transport::xhttp) {
        auto xray = xray_profile_config(profile, kXraySocksPort);
        if (!xray) return std::unexpected(std::move(xray.error()));
        return CoreConfigs{CoreConfigs::XrayAndSingBox{std::move(*xray), singbox_socks_front(kXraySocksPort, options)}};
    }
    auto singbox = singbox_profile_config(profile, options);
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
