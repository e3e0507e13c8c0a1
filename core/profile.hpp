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
#include "core/json_text.hpp"
#include "core/optional_text.hpp"
#include "core/record.hpp"

namespace tesmir::core {

enum class Transport : std::uint8_t { tcp, ws, grpc, http, xhttp };
enum class Security : std::uint8_t { none, tls, reality };

[[nodiscard]] std::string_view transport_text(Transport t);
[[nodiscard]] std::string_view security_text(Security s);

// The records keep absent texts and attachments in one pointer each, so a
// profile costs little more than the texts it holds.
struct Vless {
    std::string server;
    std::uint16_t port = 0;
    std::string uuid;
    OptionalText flow;
    Transport transport = Transport::tcp;
    Security tls = Security::none;
    OptionalText sni;
    OptionalText fingerprint;
    std::vector<std::string> alpn;
    bool insecure = false;
    OptionalText public_key;
    OptionalText short_id;
    OptionalText path;
    OptionalText host;
    OptionalText service_name;

    bool operator==(const Vless&) const = default;
};

struct Hysteria2 {
    std::string server;
    std::uint16_t port = 0;
    std::string password;
    OptionalText sni;
    bool insecure = false;
    OptionalText obfs_password;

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
    OptionalJson raw_xray;  // may hold any JSON value, not only an object
    OptionalBox<NoisesConfig> noises;
    OptionalBox<FragmentConfig> fragment;

    bool operator==(const Profile&) const = default;
};

// Makes the profile what a default one is, except that its outbound keeps
// its kind (an empty record of it) and its texts keep their room: for
// readers that fill one profile after another.
void clear_profile(Profile& profile) noexcept;

// Compact JSON, members in declaration order; absent optional members of the
// profile are left out, absent optional texts of an outbound written as null.
void profile_to_json(const Profile& profile, std::string& out);
[[nodiscard]] std::string profile_to_json(const Profile& profile);

// The outbound object, "kind" first, then every field of the variant.
void outbound_to_json(const ProxyOutbound& outbound, std::string& out);

// Room enough for the profile's compact JSON, and not far beyond it: the
// worst case of its short texts, the measured size of its long ones.
[[nodiscard]] std::size_t profile_json_room(const Profile& profile) noexcept;
// Writes the profile's compact JSON at `to`, where profile_json_room bytes
// are free; returns its end.
char* write_profile_json(const Profile& profile, char* to) noexcept;

// Reads a profile from a parsed value (object or array form).
[[nodiscard]] ReadResult<Profile> profile_from_json(const Json& value);

}  // namespace tesmir::core
