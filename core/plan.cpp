#include "core/plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

#include "core/go_json_key.hpp"
#include "core/json_writer.hpp"
#include "core/result.hpp"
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

// What of a provider's document reaches Xray: its top-level members that
// name these fields of Xray's configuration, and nothing else. Left out are
// the inbounds (ours replace them), the control API, metrics and stats
// (listeners on any address), reverse tunnels into the user's network, the
// observatories (probes to addresses of the provider's choice) and whatever
// Xray does not know. The log keeps its level only: no file anywhere on the
// user's disk. The outbounds lose any reverse tunnel (write_outbounds).
constexpr std::array<std::string_view, 8> kPassedMembers = {
    "dns", "fakeDns", "log", "outbounds", "policy", "routing", "transport", "version",
};

// Keys are judged as Xray's loader reads them (which would take "LOG" or
// "Inbound\u017f" as log and inbounds, and the last of two such keys), so
// every spelling of a member that is left out is left out.
bool passed_member(std::string_view key) {
    return std::ranges::any_of(kPassedMembers, [&](std::string_view field) { return go_json_key_names(key, field); });
}

void write_level_only(std::string& out, JsonText log) {
    out += '{';
    bool first = true;
    for_each_member(log, [&](std::string_view key, std::string_view key_text, JsonText value) {
        if (!go_json_key_names(key, "loglevel")) return;
        if (!first) out += ',';
        first = false;
        out += key_text;
        out += ':';
        out += value.text();
    });
    out += '}';
}

// Writes each element of an array held as text, an object by `object` and
// anything else as it is; a value that is no array is copied.
void write_elements(std::string& out, JsonText array, const std::function<void(std::string&, JsonText)>& object) {
    const std::string_view text = array.text();
    if (text.empty() || text.front() != '[') {
        out += text;
        return;
    }
    out += '[';
    for (std::size_t at = 1; at < text.size() && text[at] != ']';) {
        const std::size_t end = compact_value_end(text, at);
        const JsonText element(text.substr(at, end - at));
        if (at > 1) out += ',';
        if (element.is_object()) {
            object(out, element);
        } else {
            out += element.text();
        }
        at = end < text.size() && text[end] == ',' ? end + 1 : end;
    }
    out += ']';
}

// Copies an object member by member, leaving out those that name `dropped`
// and writing the value of those that name `field` by `write`; a value that
// is no object is copied.
void write_members(std::string& out, JsonText object, std::string_view dropped, std::string_view field = {},
                   const std::function<void(std::string&, JsonText)>& write = {}) {
    if (!object.is_object()) {
        out += object.text();
        return;
    }
    out += '{';
    bool first = true;
    for_each_member(object, [&](std::string_view key, std::string_view key_text, JsonText value) {
        if (!dropped.empty() && go_json_key_names(key, dropped)) return;
        if (!first) out += ',';
        first = false;
        out += key_text;
        out += ':';
        if (!field.empty() && go_json_key_names(key, field)) {
            write(out, value);
        } else {
            out += value.text();
        }
    });
    out += '}';
}

// The outbounds as they came, except that no VLESS outbound asks for a
// reverse tunnel ("reverse" in its settings or in a user of its "vnext"):
// through one the server could open connections out of the user's machine,
// into the user's own network.
void write_outbounds(std::string& out, JsonText outbounds) {
    auto user = [](std::string& o, JsonText u) { write_members(o, u, "reverse"); };
    auto users = [&](std::string& o, JsonText list) { write_elements(o, list, user); };
    auto server = [&](std::string& o, JsonText v) { write_members(o, v, {}, "users", users); };
    auto vnext = [&](std::string& o, JsonText list) { write_elements(o, list, server); };
    auto settings = [&](std::string& o, JsonText s) { write_members(o, s, "reverse", "vnext", vnext); };
    write_elements(out, outbounds, [&](std::string& o, JsonText outbound) {
        write_members(o, outbound, {}, "settings", settings);
    });
}

// The raw configuration runs confined as above, with the two local inbounds
// in place of its own. Its top-level members are taken one by one, in their
// (sorted) order, and the inbounds go where their key sorts among them.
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
        if (!passed_member(key)) return;
        if (!inbounds_written && key > "inbounds") {
            write_raw_inbounds(w);
            inbounds_written = true;
        }
        w.raw(key_text);
        out += ':';
        if (go_json_key_names(key, "log")) {
            write_level_only(out, value);
        } else if (go_json_key_names(key, "outbounds")) {
            write_outbounds(out, value);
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
        TESMIR_RETURN_IF_ERROR(xray);
        return CoreConfigs{
            CoreConfigs::XrayAndSingBox{std::move(*xray), singbox_socks_front_document(kXraySocksPort, options)}};
    }
    if (auto refusal = crashes_the_engines(profile)) return std::unexpected(std::move(*refusal));
    if (const auto* v = std::get_if<Vless>(&profile.outbound); v != nullptr && v->transport == Transport::xhttp) {
        auto xray = xray_profile_document(profile, kXraySocksPort);
        TESMIR_RETURN_IF_ERROR(xray);
        return CoreConfigs{
            CoreConfigs::XrayAndSingBox{std::move(*xray), singbox_socks_front_document(kXraySocksPort, options)}};
    }
    auto singbox = singbox_profile_document(profile, options);
    TESMIR_RETURN_IF_ERROR(singbox);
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
