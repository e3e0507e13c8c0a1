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

// ---- Clash ----------------------------------------------------------------

std::string_view strip_char(std::string_view text, char c) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

// "key: value" split at its first ':'; quotes come off the value's ends, the
// double ones first, with no trimming in between.
void store_pair(ClashEntry& entry, std::string_view text) {
    const std::size_t colon = text.find(':');
    const std::string_view key = trim_unicode(text.substr(0, colon));
    const std::string_view value = strip_char(strip_char(trim_unicode(text.substr(colon + 1)), '"'), '\'');
    if (const auto it = entry.find(key); it != entry.end()) {
        it->second.assign(value);
    } else {
        entry.emplace(std::string(key), std::string(value));
    }
}

std::vector<Profile> scan_clash(std::string_view text) {
    std::vector<Profile> profiles;
    bool in_section = false;
    bool open = false;  // whether `entry` is an open list item
    ClashEntry entry;
    const auto close_entry = [&] {
        if (!open) return;
        if (auto p = profile_from_clash_entry(entry)) profiles.push_back(std::move(*p));
        entry.clear();
        open = false;
    };

    for_each_line(text, [&](std::string_view raw) {
        const std::string_view line = trim_unicode(raw);
        if (line == "proxies:") {
            in_section = true;
            return true;
        }
        if (!in_section) return true;
        if (line.starts_with("- ")) {
            close_entry();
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
        close_entry();
        return false;
    });
    close_entry();
    return profiles;
}

const std::string* find(const ClashEntry& entry, std::string_view key) {
    const auto it = entry.find(key);
    return it == entry.end() ? nullptr : &it->second;
}

std::optional<std::string> copy_of(const std::string* value) {
    if (value == nullptr) return std::nullopt;
    return *value;
}

// The first of the keys that is present, even when empty.
std::optional<std::string> first_present(const ClashEntry& entry, std::string_view a, std::string_view b) {
    if (const std::string* v = find(entry, a)) return *v;
    return copy_of(find(entry, b));
}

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

Transport clash_transport(const std::string* network) {
    if (network == nullptr) return Transport::tcp;
    if (*network == "ws") return Transport::ws;
    if (*network == "h2" || *network == "http") return Transport::http;
    if (*network == "grpc") return Transport::grpc;
    return Transport::tcp;
}

// ---- Base64 ---------------------------------------------------------------

enum : std::uint8_t { kRefuse, kKeep, kSpace, kMultiByte };

constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> classes{};
    for (int b = 0x80; b < 0x100; ++b) classes[static_cast<std::size_t>(b)] = kMultiByte;
    for (char c = 'A'; c <= 'Z'; ++c) classes[static_cast<unsigned char>(c)] = kKeep;
    for (char c = 'a'; c <= 'z'; ++c) classes[static_cast<unsigned char>(c)] = kKeep;
    for (char c = '0'; c <= '9'; ++c) classes[static_cast<unsigned char>(c)] = kKeep;
    for (const char c : {'+', '/', '-', '_', '='}) classes[static_cast<unsigned char>(c)] = kKeep;
    for (const char c : {'\t', '\n', '\v', '\f', '\r', ' '}) classes[static_cast<unsigned char>(c)] = kSpace;
    return classes;
}

constexpr auto kClasses = make_classes();

constexpr bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the non-ASCII White_Space character at p, or 0. All of them are
// two or three bytes long, with the lead bytes C2 or E1 to E3.
std::size_t multibyte_space_at(const unsigned char* p, std::size_t n) {
    char32_t c = 0;
    std::size_t len = 0;
    if (p[0] == 0xC2 && n >= 2 && is_continuation(p[1])) {
        c = static_cast<char32_t>(((p[0] & 0x1F) << 6) | (p[1] & 0x3F));
        len = 2;
    } else if (p[0] >= 0xE1 && p[0] <= 0xE3 && n >= 3 && is_continuation(p[1]) && is_continuation(p[2])) {
        c = static_cast<char32_t>(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
        len = 3;
    }
    return len != 0 && is_unicode_white_space(c) ? len : 0;
}

// Calls keep(begin, length) for each run of Base64 characters in the body,
// skipping white space. False as soon as a character turns up that no mode
// accepts (a share link's ':' at the latest).
template <class Keep>
bool scan_base64_runs(std::string_view body, Keep&& keep) {
    const auto* p = reinterpret_cast<const unsigned char*>(body.data());
    const std::size_t n = body.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t run = i;
        while (i < n && kClasses[p[i]] == kKeep) ++i;
        if (i != run) keep(run, i - run);
        if (i == n) break;
        switch (kClasses[p[i]]) {
            case kSpace:
                ++i;
                break;
            case kMultiByte: {
                const std::size_t len = multibyte_space_at(p + i, n - i);
                if (len == 0) return false;
                i += len;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

// The body with all white space removed, or nothing when it cannot be Base64
// in any mode. Checked before anything is copied, so a list of links costs
// neither a pass over the whole body nor a copy of it.
std::optional<std::string> base64_candidate(std::string_view body) {
    std::size_t length = 0;
    if (!scan_base64_runs(body, [&](std::size_t, std::size_t count) { length += count; })) return std::nullopt;
    std::string out;
    out.reserve(length);
    (void)scan_base64_runs(body, [&](std::size_t from, std::size_t count) { out.append(body.data() + from, count); });
    return out;
}

std::optional<std::string> decode_link_list(std::string_view body) {
    const auto candidate = base64_candidate(body);
    if (!candidate) return std::nullopt;
    static constexpr std::array<std::pair<Base64Alphabet, Base64Padding>, 4> kModes{{
        {Base64Alphabet::standard, Base64Padding::required},
        {Base64Alphabet::url_safe, Base64Padding::required},
        {Base64Alphabet::standard, Base64Padding::forbidden},
        {Base64Alphabet::url_safe, Base64Padding::forbidden},
    }};
    for (const auto& [alphabet, padding] : kModes) {
        auto decoded = base64_decode(*candidate, alphabet, padding);
        if (decoded && decoded->find("://") != std::string::npos && is_valid_utf8(*decoded)) return decoded;
    }
    return std::nullopt;
}

constexpr std::size_t kShortestTypicalLink = 64;

std::vector<Profile> parse_link_lines(std::string_view text) {
    std::vector<Profile> profiles;
    // Growing a vector of profiles one doubling at a time costs more than the
    // parsing itself on large lists. Reserve one slot a line, but no more than
    // real links could fill, so a body of empty lines reserves little.
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    profiles.reserve(std::min(lines, text.size() / kShortestTypicalLink + 1));
    for_each_line(text, [&](std::string_view raw) {
        const std::string_view line = trim_unicode(raw);
        if (!line.empty()) {
            if (auto p = parse_link_ok(line)) profiles.push_back(std::move(*p));
        }
        return true;
    });
    return profiles;
}

}  // namespace

std::optional<Profile> profile_from_clash_entry(const ClashEntry& entry) {
    if (entry.empty()) return std::nullopt;
    const std::string* name = find(entry, "name");
    const std::string* type = find(entry, "type");
    const std::string* server = find(entry, "server");
    const std::string* port_text = find(entry, "port");
    if (name == nullptr || type == nullptr || server == nullptr || port_text == nullptr) return std::nullopt;
    const auto port = clash_port(*port_text);
    if (!port) return std::nullopt;

    if (*type == "vless") {
        const std::string* uuid = find(entry, "uuid");
        if (uuid == nullptr) return std::nullopt;
        Vless v;
        v.server = *server;
        v.port = *port;
        v.uuid = *uuid;
        v.flow = copy_of(find(entry, "flow"));
        v.transport = clash_transport(find(entry, "network"));
        const std::string* tls = find(entry, "tls");
        v.tls = tls != nullptr && is_true(*tls) ? Security::tls : Security::none;
        v.sni = first_present(entry, "servername", "sni");
        v.fingerprint = copy_of(find(entry, "client-fingerprint"));
        v.path = copy_of(find(entry, "ws-path"));
        v.host = first_present(entry, "ws-headers", "host");
        v.service_name = copy_of(find(entry, "grpc-service-name"));
        return Profile{*name, std::move(v), std::nullopt, std::nullopt, std::nullopt};
    }
    if (*type == "hysteria2" || *type == "hy2") {
        const std::string* password = find(entry, "password");
        if (password == nullptr) return std::nullopt;
        Hysteria2 h;
        h.server = *server;
        h.port = *port;
        h.password = *password;
        h.sni = first_present(entry, "sni", "servername");
        h.obfs_password = copy_of(find(entry, "obfs-password"));
        return Profile{*name, std::move(h), std::nullopt, std::nullopt, std::nullopt};
    }
    return std::nullopt;
}

std::vector<Profile> parse_subscription(std::string_view body) {
    const std::string_view text = trim_leading(body);

    if (!text.empty() && (text.front() == '{' || text.front() == '[')) {
        if (auto document = parse_json(text)) {
            auto profiles = profiles_from_xray_json(std::move(*document));
            if (!profiles.empty()) return profiles;
        }
    }

    if (text.starts_with("proxies:") || text.find("\nproxies:") != std::string_view::npos) {
        auto profiles = scan_clash(text);
        if (!profiles.empty()) return profiles;
    }

    // Base64 is tried on the whole body, not on the trimmed text.
    if (const auto decoded = decode_link_list(body)) return parse_link_lines(*decoded);
    return parse_link_lines(body);
}

}  // namespace tesmir::core
