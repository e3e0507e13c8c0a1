#include "core/subscription.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "core/base64.hpp"
#include "core/json.hpp"
#include "core/link.hpp"
#include "core/text.hpp"
#include "core/xray_import.hpp"

namespace tesmir::core {
namespace {

// Calls f(line) for each line: cut at every line feed, a carriage return
// right before it dropped; a last line without a line feed counts.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t stop = text.find('\n', start);
        std::string_view line;
        if (stop == std::string_view::npos) {
            line = text.substr(start);
            stop = text.size();
        } else {
            line = text.substr(start, stop - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        }
        if (!f(line)) return;
        start = stop + 1;
    }
}

std::string_view trim_leading(std::string_view text) {
    const std::string_view trimmed = trim_unicode(text);
    return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// ---- Where the profiles go ------------------------------------------------

// Each reading fills the slot it is given and then keeps or drops it.

// Into the result, built in place.
struct IntoVector {
    explicit IntoVector(std::vector<Profile>& into) : out(into) {}

    std::vector<Profile>& out;
    std::size_t count = 0;

    Profile& slot() { return out.emplace_back(); }
    void keep(std::size_t, std::size_t) { ++count; }
    void drop() { out.pop_back(); }
};

// To a sink, one at a time.
struct ToSink {
    explicit ToSink(ProfileSink& into) : sink(into) {}

    ProfileSink& sink;
    Profile scratch;
    std::size_t count = 0;

    Profile& slot() {
        // Cleared in place: its texts keep their room for the next profile.
        clear_profile(scratch);
        return scratch;
    }
    void keep(std::size_t read, std::size_t total) {
        ++count;
        sink.add(scratch, read, total);
    }
    void drop() {}
};

// Bytes of `text` up to the end of `part`, a view into it.
std::size_t read_up_to(std::string_view text, std::string_view part) {
    return static_cast<std::size_t>(part.data() + part.size() - text.data());
}

// ---- Clash ----------------------------------------------------------------

// The keys an entry is read by; all others are never looked at, so they are
// not kept either.
enum ClashKey : std::uint8_t {
    kName, kType, kServer, kPort, kUuid, kFlow, kNetwork, kTls, kServername, kSni, kClientFingerprint,
    kWsPath, kWsHeaders, kHost, kGrpcServiceName, kPassword, kObfsPassword, kClashKeyCount, kUnknownKey = kClashKeyCount,
};

constexpr std::array<std::string_view, kClashKeyCount> kClashKeyNames = {
    "name", "type", "server", "port", "uuid", "flow", "network", "tls", "servername", "sni", "client-fingerprint",
    "ws-path", "ws-headers", "host", "grpc-service-name", "password", "obfs-password",
};

ClashKey clash_key(std::string_view key) {
    switch (key.size()) {
        case 3:
            if (key == "tls") return kTls;
            if (key == "sni") return kSni;
            return kUnknownKey;
        case 4:
            if (key == "name") return kName;
            if (key == "type") return kType;
            if (key == "port") return kPort;
            if (key == "uuid") return kUuid;
            if (key == "flow") return kFlow;
            if (key == "host") return kHost;
            return kUnknownKey;
        case 6: return key == "server" ? kServer : kUnknownKey;
        case 7:
            if (key == "network") return kNetwork;
            if (key == "ws-path") return kWsPath;
            return kUnknownKey;
        case 8: return key == "password" ? kPassword : kUnknownKey;
        case 10:
            if (key == "servername") return kServername;
            if (key == "ws-headers") return kWsHeaders;
            return kUnknownKey;
        case 13: return key == "obfs-password" ? kObfsPassword : kUnknownKey;
        case 17: return key == "grpc-service-name" ? kGrpcServiceName : kUnknownKey;
        case 18: return key == "client-fingerprint" ? kClientFingerprint : kUnknownKey;
        default: return kUnknownKey;
    }
}

// The open list item: the last value of each known key, as a view of its line.
struct ClashTable {
    std::array<std::string_view, kClashKeyCount> values{};
    std::uint32_t present = 0;

    [[nodiscard]] const std::string_view* find(ClashKey key) const {
        return (present >> key) & 1U ? &values[key] : nullptr;
    }
};

// "+"? digits, at most 65535; leading zeros allowed, however many.
std::optional<std::uint16_t> clash_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

template <class Text>
Transport clash_transport(const Text* network) {
    if (network == nullptr) return Transport::tcp;
    if (*network == "ws") return Transport::ws;
    if (*network == "h2" || *network == "http") return Transport::http;
    if (*network == "grpc") return Transport::grpc;
    return Transport::tcp;
}

// An entry into `out`, a fresh profile; `find(key)` gives the key's value or
// nullptr. False when the entry gives no profile.
template <class Find>
bool clash_profile(const Find& find, Profile& out) {
    const auto* name = find(kName);
    const auto* type = find(kType);
    const auto* server = find(kServer);
    const auto* port_text = find(kPort);
    if (name == nullptr || type == nullptr || server == nullptr || port_text == nullptr) return false;
    const auto port = clash_port(*port_text);
    if (!port) return false;
    // The first of two keys that is present, even when empty.
    const auto first_present = [&](ClashKey a, ClashKey b) {
        const auto* v = find(a);
        return v != nullptr ? v : find(b);
    };
    const auto copy = [](const auto* value, OptionalText& slot) {
        if (value != nullptr) slot.assign(*value);
    };

    if (*type == "vless") {
        const auto* uuid = find(kUuid);
        if (uuid == nullptr) return false;
        Vless& v = out.outbound.emplace<Vless>();
        v.server.assign(*server);
        v.port = *port;
        v.uuid.assign(*uuid);
        copy(find(kFlow), v.flow);
        v.transport = clash_transport(find(kNetwork));
        const auto* tls = find(kTls);
        v.tls = tls != nullptr && is_true(*tls) ? Security::tls : Security::none;
        copy(first_present(kServername, kSni), v.sni);
        copy(find(kClientFingerprint), v.fingerprint);
        copy(find(kWsPath), v.path);
        copy(first_present(kWsHeaders, kHost), v.host);
        copy(find(kGrpcServiceName), v.service_name);
    } else if (*type == "hysteria2" || *type == "hy2") {
        const auto* password = find(kPassword);
        if (password == nullptr) return false;
        Hysteria2& h = out.outbound.emplace<Hysteria2>();
        h.server.assign(*server);
        h.port = *port;
        h.password.assign(*password);
        copy(first_present(kSni, kServername), h.sni);
        copy(find(kObfsPassword), h.obfs_password);
    } else {
        return false;
    }
    out.name.assign(*name);
    return true;
}

std::string_view strip_char(std::string_view text, char c) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

// "key: value" split at its first ':'; quotes come off the value's ends, the
// double ones first, with no trimming in between.
void store_pair(ClashTable& entry, std::string_view text) {
    const std::size_t colon = text.find(':');
    const ClashKey key = clash_key(trim_unicode(text.substr(0, colon)));
    if (key == kUnknownKey) return;
    entry.values[key] = strip_char(strip_char(trim_unicode(text.substr(colon + 1)), '"'), '\'');
    entry.present |= 1U << key;
}

template <class Emit>
void scan_clash(std::string_view text, Emit& emit) {
    bool in_section = false;
    bool open = false;  // whether `entry` is an open list item
    ClashTable entry;
    constexpr std::uint32_t kRequired = 1U << kName | 1U << kType | 1U << kServer | 1U << kPort;
    // `read`: the bytes of the text behind the entry.
    const auto close_entry = [&](std::size_t read) {
        if (!open) return;
        open = false;
        // Most items that give nothing miss a key every profile needs.
        if ((entry.present & kRequired) != kRequired) {
            entry.present = 0;
            return;
        }
        Profile& slot = emit.slot();
        if (clash_profile([&](ClashKey key) { return entry.find(key); }, slot)) {
            emit.keep(read, text.size());
        } else {
            emit.drop();
        }
        entry.present = 0;
    };

    for_each_line(text, [&](std::string_view raw) {
        const std::string_view line = trim_unicode(raw);
        if (line == "proxies:") {
            in_section = true;
            return true;
        }
        if (!in_section) return true;
        if (line.starts_with("- ")) {
            close_entry(static_cast<std::size_t>(raw.data() - text.data()));
            open = true;
            const std::size_t rest = line.find_first_not_of("- ");
            if (rest != std::string_view::npos && line.find(':', rest) != std::string_view::npos) {
                store_pair(entry, line.substr(rest));
            }
        } else if (open) {
            if (line.starts_with('#')) return true;
            if (line.find(':') != std::string_view::npos) store_pair(entry, line);
        }
        // Indented lines, comments, items and "key: value" lines keep the
        // section going; the next top-level "key:" ends it.
        if (line.empty() || raw.starts_with(' ') || line.front() == '#' || line.front() == '-' || line.back() != ':') {
            return true;
        }
        close_entry(static_cast<std::size_t>(raw.data() - text.data()));
        return false;
    });
    close_entry(text.size());
}

bool has_clash_section(std::string_view text) {
    return text.starts_with("proxies:") || text.find("\nproxies:") != std::string_view::npos;
}

// ---- Base64 ---------------------------------------------------------------

// The decoded text of a Base64 body, when one mode gives UTF-8 text with "://".
std::optional<std::string> decode_link_list(std::string_view body) {
    static constexpr std::array<std::pair<Base64Alphabet, Base64Padding>, 4> kModes{{
        {Base64Alphabet::standard, Base64Padding::required},
        {Base64Alphabet::url_safe, Base64Padding::required},
        {Base64Alphabet::standard, Base64Padding::forbidden},
        {Base64Alphabet::url_safe, Base64Padding::forbidden},
    }};
    for (const auto& [alphabet, padding] : kModes) {
        auto decoded = base64_decode_ignoring_white_space(body, alphabet, padding);
        if (decoded && decoded->find("://") != std::string::npos && is_valid_utf8(*decoded)) return decoded;
    }
    return std::nullopt;
}

// ---- Share links, one a line ---------------------------------------------------------

template <class Emit>
void read_lines(std::string_view text, Emit& emit) {
    for_each_line(text, [&](std::string_view raw) {
        const std::string_view line = trim_unicode(raw);
        // Every link has a scheme and its ':'; a line without one is no link
        // and not tried.
        if (line.find(':') != std::string_view::npos) {
            Profile& slot = emit.slot();
            if (parse_link_into(line, slot)) {
                emit.keep(read_up_to(text, raw), text.size());
            } else {
                emit.drop();
            }
        }
        return true;
    });
}

// Room for every profile the lines give, and not much more: growing a large
// vector of profiles step by step costs more than reading them (and holds the
// old and the new room at once), while room for lines that give nothing could
// cost far more than the body. A slot a line is taken on trust while that
// room stays within twice the text; shorter lines (a body of tiny links, or
// of junk) are counted by reading them.
std::size_t room_for_links(std::string_view text) {
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (lines * sizeof(Profile) <= 2 * text.size()) return lines;
    std::size_t readable = 0;
    Profile scratch;
    for_each_line(text, [&](std::string_view raw) {
        const std::string_view line = trim_unicode(raw);
        if (!line.empty()) {
            scratch = Profile{};
            readable += parse_link_into(line, scratch);
        }
        return true;
    });
    return readable;
}

std::vector<Profile> json_profiles(std::string_view text) {
    if (text.empty() || (text.front() != '{' && text.front() != '[')) return {};
    return profiles_from_xray_text(text);
}

}  // namespace

std::optional<Profile> profile_from_clash_entry(const ClashEntry& entry) {
    if (entry.empty()) return std::nullopt;
    std::optional<Profile> profile(std::in_place);
    const auto find = [&](ClashKey key) -> const std::string* {
        const auto it = entry.find(kClashKeyNames[key]);
        return it == entry.end() ? nullptr : &it->second;
    };
    if (!clash_profile(find, *profile)) return std::nullopt;
    return profile;
}

std::vector<Profile> parse_subscription(std::string_view body) {
    const std::string_view text = trim_leading(body);

    if (auto documents = json_profiles(text); !documents.empty()) return documents;

    std::vector<Profile> profiles;
    if (has_clash_section(text)) {
        IntoVector into(profiles);
        scan_clash(text, into);
        if (into.count != 0) return profiles;
    }

    // Base64 is tried on the whole body, not on the trimmed text.
    const std::optional<std::string> decoded = decode_link_list(body);
    const std::string_view lines = decoded ? std::string_view(*decoded) : body;
    profiles.reserve(room_for_links(lines));
    IntoVector into(profiles);
    read_lines(lines, into);
    return profiles;
}

void read_subscription(std::string_view body, ProfileSink& sink) {
    const std::string_view text = trim_leading(body);

    if (!text.empty() && (text.front() == '{' || text.front() == '[')) {
        std::size_t documents = 0;
        const bool one_document = read_xray_text(text, [&](Profile& profile, std::size_t read) {
            ++documents;
            sink.add(profile, read, text.size());
        });
        if (one_document && documents != 0) return;
        if (documents != 0) sink.discard();
    }

    if (has_clash_section(text)) {
        ToSink to(sink);
        scan_clash(text, to);
        if (to.count != 0) return;
    }

    const std::optional<std::string> decoded = decode_link_list(body);
    ToSink to(sink);
    read_lines(decoded ? std::string_view(*decoded) : body, to);
}

void SubscriptionReader::visit(ProfileVisitor visitor) {
    if (!read_) {
        struct Keep final : ProfileSink {
            std::vector<Profile>& profiles;
            explicit Keep(std::vector<Profile>& into) : profiles(into) {}
            void add(Profile& profile, std::size_t, std::size_t) override { profiles.push_back(std::move(profile)); }
            void discard() override { profiles.clear(); }
        } keep(profiles_);
        read_subscription(body_, keep);
        read_ = true;
    }
    for (const Profile& profile : profiles_) visitor(profile);
}

}  // namespace tesmir::core
