// The engine plan: which engines a connection runs, on which documents, and
// the configuration files in the order their engines start.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <variant>
#include <vector>

#include "core/core_error.hpp"
#include "core/json.hpp"
#include "core/json_text.hpp"
#include "core/profile.hpp"
#include "core/tun_options.hpp"

namespace tesmir::core {

// Xray's local SOCKS inbound, which sing-box's front feeds.
inline constexpr std::uint16_t kXraySocksPort = 10808;
// The HTTP inbound added to a raw Xray configuration.
inline constexpr std::uint16_t kXrayHttpPort = 10809;

// The documents are kept as their text (sorted compact JSON): writing a file
// is then a re-indentation, not a walk over a tree.
struct CoreConfigs {
    // sing-box alone carries the profile.
    struct SingBox {
        JsonDocument singbox;
    };
    // Xray carries the profile; sing-box captures the traffic and hands it
    // over through its SOCKS front.
    struct XrayAndSingBox {
        JsonDocument xray;
        JsonDocument singbox;
    };

    std::variant<SingBox, XrayAndSingBox> plan;
};

enum class EngineKind { SingBox, Xray };

// "sing-box" or "xray".
[[nodiscard]] std::string_view engine_kind_text(EngineKind kind);

struct ConfigFile {
    JsonDocument config;
    std::string_view file_name;  // "xray.json" or "sing-box.json"
    EngineKind engine = EngineKind::SingBox;
};

// A raw Xray configuration wins, whatever the outbound; then VLESS over xhttp
// goes to Xray; everything else to sing-box alone. A raw_xray that is not a
// JSON object fails.
[[nodiscard]] std::expected<CoreConfigs, CoreError> build_core_configs(const Profile& profile, const TunOptions& options);

// The files to write, in the order their engines start (Xray before the
// sing-box front that depends on it). Takes the documents over.
[[nodiscard]] std::vector<ConfigFile> core_config_files(CoreConfigs plan);

// The plan's name in the connection status: "sing-box" or "xray+sing-box".
[[nodiscard]] std::string_view engine_label(const CoreConfigs& plan);

}  // namespace tesmir::core
