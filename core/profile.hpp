// One server the user can connect to, and its JSON form: the form the page
// stores, sends back at every connect and the service receives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/record.hpp"

namespace tesmir::core {

enum class Transport { tcp, ws, grpc, http, xhttp };
enum class Security { none, tls, reality };

[[nodiscard]] std::string_view transport_text(Transport t);
[[nodiscard]] std::string_view security_text(Security s);

struct Vless {
    std::string server;
    std::uint16_t port = 0;
    std::string uuid;
    std::optional<std::string> flow;
    Transport transport = Transport::tcp;
    Security tls = Security::none;
    std::optional<std::string> sni;
    std::optional<std::string> fingerprint;
    std::vector<std::string> alpn;
    bool insecure = false;
    std::optional<std::string> public_key;
    std::optional<std::string> short_id;
    std::optional<std::string> path;
    std::optional<std::string> host;
    std::optional<std::string> service_name;

    bool operator==(const Vless&) const = default;
};

struct Hysteria2 {
    std::string server;
    std::uint16_t port = 0;
    std::string password;
    std::optional<std::string> sni;
    bool insecure = false;
    std::optional<std::string> obfs_password;

    bool operator==(const Hysteria2&) const = default;
};

using ProxyOutbound = std::variant<Vless, Hysteria2>;

using U32Pair = std::pair<std::uint32_t, std::uint32_t>;

// Carried for the page and the service; nothing here acts on them.
struct NoisesConfig {
    std::string noise_type;
    U32Pair delay{};
    U32Pair packet{};
    std::uint32_t count = 0;

    bool operator==(const NoisesConfig&) const = default;
};

struct FragmentConfig {
    std::string mode;
    std::uint32_t interval = 0;
    U32Pair length{};
    std::string packets;

    bool operator==(const FragmentConfig&) const = default;
};

struct Profile {
    std::string name;
    ProxyOutbound outbound;
    std::optional<Json> raw_xray;  // may hold any JSON value, not only an object
    std::optional<NoisesConfig> noises;
    std::optional<FragmentConfig> fragment;

    bool operator==(const Profile&) const = default;
};

// Compact JSON, members in declaration order; absent optional members of the
// profile are left out, absent optional texts of an outbound written as null.
void profile_to_json(const Profile& profile, std::string& out);
[[nodiscard]] std::string profile_to_json(const Profile& profile);

// The outbound object, "kind" first, then every field of the variant.
void outbound_to_json(const ProxyOutbound& outbound, std::string& out);

// Reads a profile from a parsed value (object or array form).
[[nodiscard]] ReadResult<Profile> profile_from_json(const Json& value);

// The argument `profile` of the command `connect`, with its failures in the
// dispatcher's argument-error form.
[[nodiscard]] ReadResult<Profile> profile_from_command_arg(const Json& args);

}  // namespace tesmir::core
