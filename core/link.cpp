#include "core/link.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "core/url.hpp"

namespace tesmir::core {
namespace {

// ---- The parts of the URL a link reader needs -----------------------------

// Views of the URL parts the readers take. For the links seen in practice
// they point into the link itself: the URL reader would leave those bytes as
// they are. The query and the fragment are only ever decoded, and decoding the
// link's own bytes gives the same text as decoding the URL reader's
// percent-encoded form of them, so they are taken as written.
struct LinkParts {
    std::string_view username;  // as the URL reader serializes it
    std::string_view host;      // serialized; meaningful when has_host
    std::string_view query;     // meaningful when has_query
    std::string_view fragment;  // meaningful when has_fragment
    std::uint16_t port = 0;
    bool has_host = false;
    bool has_port = false;
    bool has_query = false;
    bool has_fragment = false;
};

constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";

// Byte classes for the quick split.
enum : std::uint8_t {
    kControl = 1,      // C0 controls and the blank: the URL reader would strip or drop them
    kAuthorityEnd = 2, // '/', '?', '#'
    kUserEncoded = 4,  // encoded in a user name (besides controls and non-ASCII)
    kHostRefused = 8,  // refused or encoded in an opaque host (besides controls and non-ASCII)
};

constexpr std::array<std::uint8_t, 256> kClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c <= 0x20; ++c) t[static_cast<std::size_t>(c)] = kControl;
    for (const char c : std::string_view("/?#")) t[static_cast<unsigned char>(c)] |= kAuthorityEnd;
    for (const char c : std::string_view("\"<>`{};=[\\]^|\x7f")) t[static_cast<unsigned char>(c)] |= kUserEncoded;
    for (const char c : std::string_view("<>[\\]^|\x7f")) t[static_cast<unsigned char>(c)] |= kHostRefused;
    for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = kUserEncoded | kHostRefused;
    return t;
}();

bool any_of_class(std::string_view text, std::uint8_t mask) {
    for (const char c : text) {
        if (kClass[static_cast<unsigned char>(c)] & mask) return true;
    }
    return false;
}

enum class Split { done, failed, general };

// Splits a link whose scheme ends at `scheme_end` (the "://") straight from
// its bytes, or says that the general URL reader must read it: then the link
// holds something the reader would rewrite or refuse in a way this split does
// not follow. A failure here is the one the URL reader gives.
Split split_link(std::string_view s, std::size_t scheme_end, LinkParts& parts, std::string_view& error,
                 std::string& host_storage) {
    // Positions must stay far below the URL reader's 4 GB limit even after
    // percent-encoding triples the text.
    if (s.size() >= (std::size_t{1} << 30)) return Split::general;
    bool non_ascii = false;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, sizeof word);
        // A byte below 0x21 or from 0x80 up sets its high bit here.
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        if ((((word - kOnes * 0x21) | word) & (kOnes * 0x80)) == 0) continue;
        for (std::size_t k = 0; k < 8; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if (kClass[b] & kControl) return Split::general;
            non_ascii |= b >= 0x80;
        }
    }
    for (; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (kClass[b] & kControl) return Split::general;
        non_ascii |= b >= 0x80;
    }
    if (non_ascii && !is_valid_utf8(s)) return Split::general;

    const std::size_t start = scheme_end + 3;
    std::size_t end = start;
    while (end < s.size() && !(kClass[static_cast<unsigned char>(s[end])] & kAuthorityEnd)) ++end;
    const std::string_view authority = s.substr(start, end - start);

    std::string_view hostport = authority;
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        if (userinfo.find('@') != std::string_view::npos) return Split::general;
        hostport = authority.substr(at + 1);
        if (hostport.empty()) {
            error = kEmptyHost;
            return Split::failed;
        }
        parts.username = userinfo.substr(0, userinfo.find(':'));
        if (any_of_class(parts.username, kUserEncoded)) return Split::general;
    }

    std::string_view port_text;
    bool has_port_text = false;
    if (!hostport.empty() && hostport.front() == '[') {
        const std::size_t close = hostport.find(']');
        if (close == std::string_view::npos || hostport.substr(1, close - 1).find('[') != std::string_view::npos) {
            return Split::general;
        }
        const std::string_view after = hostport.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return Split::general;
            port_text = after.substr(1);
            has_port_text = true;
        }
        auto host = parse_non_special_host(hostport.substr(0, close + 1));
        if (!host) {
            error = kInvalidIpv6;
            return Split::failed;
        }
        host_storage = std::move(*host);
        parts.host = host_storage;
    } else {
        const std::size_t colon = hostport.find(':');
        const std::string_view host = hostport.substr(0, colon);
        if (any_of_class(host, kHostRefused)) return Split::general;
        if (colon != std::string_view::npos) {
            if (host.empty()) {
                error = kEmptyHost;
                return Split::failed;
            }
            port_text = hostport.substr(colon + 1);
            has_port_text = true;
        }
        parts.host = host;
    }
    parts.has_host = true;

    if (has_port_text && !port_text.empty()) {
        std::uint32_t port = 0;
        for (const char d : port_text) {
            if (d < '0' || d > '9') {
                error = kInvalidPort;
                return Split::failed;
            }
            // Leading zeros are allowed, so the digits are read with a ceiling.
            port = port * 10 + static_cast<std::uint32_t>(d - '0');
            if (port > 65535) {
                error = kInvalidPort;
                return Split::failed;
            }
        }
        parts.port = static_cast<std::uint16_t>(port);
        parts.has_port = true;
    }

    const std::size_t hash = s.find('#', end);
    const std::size_t query_end = hash == std::string_view::npos ? s.size() : hash;
    const std::size_t question = s.substr(0, query_end).find('?', end);
    if (question != std::string_view::npos) {
        parts.query = s.substr(question + 1, query_end - question - 1);
        parts.has_query = true;
    }
    if (hash != std::string_view::npos) {
        parts.fragment = s.substr(hash + 1);
        parts.has_fragment = true;
    }
    return Split::done;
}

void parts_of(const Url& url, LinkParts& parts) {
    parts.username = url.username;
    if (url.host) {
        parts.host = *url.host;
        parts.has_host = true;
    }
    if (url.port) {
        parts.port = *url.port;
        parts.has_port = true;
    }
    if (url.query) {
        parts.query = *url.query;
        parts.has_query = true;
    }
    if (url.fragment) {
        parts.fragment = *url.fragment;
        parts.has_fragment = true;
    }
}

// ---- Decoding -------------------------------------------------------------

// Percent-escapes decoded ('+' turned into a blank first when `plus_is_blank`),
// the bytes read as UTF-8 with U+FFFD for invalid sequences. `raw` is valid
// UTF-8 and holds at least one byte that decoding changes; `out` is replaced.
void decode_to(std::string_view raw, bool plus_is_blank, std::string& out) {
    out.clear();
    bool escaped_high = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '+' && plus_is_blank) {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < raw.size() && hex_digit_value(raw[i + 1]) >= 0 &&
                   hex_digit_value(raw[i + 2]) >= 0) {
            const int byte = hex_digit_value(raw[i + 1]) * 16 + hex_digit_value(raw[i + 2]);
            escaped_high |= byte >= 0x80;
            out.push_back(static_cast<char>(byte));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    if (escaped_high && !is_valid_utf8(out)) out = utf8_lossy(out);
}

bool needs_decoding(std::string_view raw, bool plus_is_blank) {
    return raw.find('%') != std::string_view::npos || (plus_is_blank && raw.find('+') != std::string_view::npos);
}

// ---- The query --------------------------------------------------------------

// The query keys either reader looks at, one row each; a reader names a key
// by its text (q.take("flow", ...)). A key is found once, whatever decoding
// it takes, and keeps the value of its last occurrence.
constexpr auto kQueryKeys = std::to_array<std::string_view>({
    "type", "security", "flow", "sni", "peer", "fp", "alpn", "allowInsecure", "pbk", "sid", "path", "host",
    "serviceName", "servicename", "insecure", "obfs", "obfs-password",
});

// A row of kQueryKeys, or kOther for every other key.
using Key = std::uint8_t;
constexpr Key kKeyCount = static_cast<Key>(kQueryKeys.size());
constexpr Key kOther = kKeyCount;
static_assert(kKeyCount <= 32, "a query marks its keys in one 32-bit word");

// A key as a reader names it: refuses to compile for a text that is no row.
struct QueryKey {
    consteval QueryKey(const char* text) : id(row_of(text)) {}
    Key id;

private:
    static consteval Key row_of(std::string_view text) {
        for (Key i = 0; i < kKeyCount; ++i) {
            if (kQueryKeys[i] == text) return i;
        }
        throw "not a query key";
    }
};

// The lookup, generated from the table when compiling. A key of up to 16
// bytes is held whole by two words, its first and its last up to 8 bytes
// (overlapping when it is shorter than 16); a hash of the words names the one
// row the key can be, and the row's words and length say whether it is. The
// hash's multiplier is the first that gives every row a slot of its own.
constexpr std::size_t kLongestKey = 16;
constexpr unsigned kKeySlotBits = 6;

// `W` bytes from `p` in the low-addressed bytes of a word, the rest zero.
template <std::size_t W>
constexpr std::uint64_t bytes_at(const char* p) {
    if consteval {
        std::array<char, 8> bytes{};
        for (std::size_t i = 0; i < W; ++i) bytes[i] = p[i];
        return std::bit_cast<std::uint64_t>(bytes);
    } else {
        std::uint64_t word = 0;
        std::memcpy(&word, p, W);
        return word;
    }
}

struct KeyWords {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool operator==(const KeyWords&) const = default;
};

// `k` is not empty and at most kLongestKey bytes long.
constexpr KeyWords words_of(std::string_view k) {
    const char* p = k.data();
    const std::size_t n = k.size();
    if (n >= 8) return {bytes_at<8>(p), bytes_at<8>(p + n - 8)};
    if (n >= 4) return {bytes_at<4>(p), bytes_at<4>(p + n - 4)};
    if (n >= 2) return {bytes_at<2>(p), bytes_at<2>(p + n - 2)};
    return {bytes_at<1>(p), bytes_at<1>(p)};
}

constexpr std::size_t key_slot(const KeyWords& w, std::size_t size, std::uint64_t multiplier) {
    return static_cast<std::size_t>(((w.first ^ (w.last << 1) ^ size) * multiplier) >> (64 - kKeySlotBits));
}

struct KeyLookup {
    std::uint64_t multiplier = 0;
    std::array<Key, std::size_t{1} << kKeySlotBits> slots{};
    std::array<KeyWords, kKeyCount> words{};
};

constexpr KeyLookup kKeyLookup = [] {
    // Candidates from splitmix64, made odd.
    std::uint64_t state = 0;
    for (int attempt = 0; attempt < 10000; ++attempt) {
        std::uint64_t z = state += 0x9E3779B97F4A7C15ULL;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        const std::uint64_t multiplier = (z ^ (z >> 31)) | 1;
        KeyLookup lookup{multiplier, {}, {}};
        lookup.slots.fill(kOther);
        bool shared = false;
        for (Key i = 0; i < kKeyCount && !shared; ++i) {
            const std::string_view k = kQueryKeys[i];
            if (k.empty() || k.size() > kLongestKey) throw "a query key is 1 to 16 bytes long";
            lookup.words[i] = words_of(k);
            Key& slot = lookup.slots[key_slot(lookup.words[i], k.size(), multiplier)];
            shared = slot != kOther;
            slot = i;
        }
        if (!shared) return lookup;
    }
    throw "no multiplier gives every query key a slot of its own";
}();

Key key_of(std::string_view k) {
    if (k.empty() || k.size() > kLongestKey) return kOther;
    const KeyWords words = words_of(k);
    const Key id = kKeyLookup.slots[key_slot(words, k.size(), kKeyLookup.multiplier)];
    return id != kOther && kQueryKeys[id].size() == k.size() && kKeyLookup.words[id] == words ? id : kOther;
}

enum : std::uint8_t { kAmpersand = 1, kEquals = 2, kCoded = 3 };

constexpr std::array<std::uint8_t, 256> kQueryByte = [] {
    std::array<std::uint8_t, 256> t{};
    t['&'] = kAmpersand;
    t['='] = kEquals;
    t['%'] = kCoded;
    t['+'] = kCoded;
    return t;
}();

// The raw values of the known keys: application/x-www-form-urlencoded pieces
// split at '&', empty ones skipped, each split at its first '='.
class Query {
public:
    Query(const LinkParts& parts, std::string& scratch) : scratch_(scratch) {
        if (!parts.has_query) return;
        const std::string_view q = parts.query;
        std::size_t start = 0;
        while (start <= q.size()) {
            // One pass over the piece: its end, its first '=', and whether the
            // key and the value need decoding. Plain bytes cost one lookup.
            std::size_t eq = std::string_view::npos;
            bool key_coded = false;
            bool value_coded = false;
            std::size_t end = start;
            for (; end < q.size(); ++end) {
                const std::uint8_t kind = kQueryByte[static_cast<unsigned char>(q[end])];
                if (kind == 0) continue;
                if (kind == kAmpersand) break;
                if (kind == kCoded) {
                    (eq == std::string_view::npos ? key_coded : value_coded) = true;
                } else if (eq == std::string_view::npos) {
                    eq = end;
                }
            }
            if (end != start) {
                const std::size_t key_end = eq == std::string_view::npos ? end : eq;
                std::string_view key = q.substr(start, key_end - start);
                if (key_coded) {
                    decode_to(key, true, scratch_);
                    key = scratch_;
                }
                const Key id = key_of(key);
                if (id != kOther) {
                    const std::size_t value_start = eq == std::string_view::npos ? end : eq + 1;
                    values_[id] = Raw{q.data() + value_start, end - value_start, value_coded};
                    present_ |= 1U << id;
                }
            }
            start = end + 1;
        }
    }

    [[nodiscard]] bool has(QueryKey key) const { return (present_ >> key.id) & 1U; }
    // Present with a value that decodes to something (a raw value decodes to
    // the empty text only when it is empty).
    [[nodiscard]] bool non_empty(QueryKey key) const { return has(key) && values_[key.id].size != 0; }
    // The decoded value; only when present. Valid until the next call.
    [[nodiscard]] std::string_view value(QueryKey key) {
        const Raw& raw = values_[key.id];
        const std::string_view text(raw.data, raw.size);
        if (!raw.coded) return text;
        decode_to(text, true, scratch_);
        return scratch_;
    }
    [[nodiscard]] bool equals(QueryKey key, std::string_view text) { return has(key) && value(key) == text; }
    [[nodiscard]] bool is_true(QueryKey key) { return has(key) && core::is_true(value(key)); }

    // The value when non-empty, else absent.
    void take(QueryKey key, OptionalText& slot) {
        if (non_empty(key)) slot.assign(value(key));
    }
    // The first key's value when non-empty, else the second's as take gives it.
    void take_either(QueryKey first, QueryKey second, OptionalText& slot) { take(non_empty(first) ? first : second, slot); }

private:
    struct Raw {
        const char* data;
        std::size_t size;
        bool coded;
    };
    // Only the entries marked in present_ are ever read.
    Raw values_[kKeyCount];
    std::uint32_t present_ = 0;
    std::string& scratch_;
};

Transport transport_of(Query& q) {
    if (!q.has("type")) return Transport::tcp;
    const std::string_view t = q.value("type");
    if (t == "ws") return Transport::ws;
    if (t == "grpc") return Transport::grpc;
    if (t == "http") return Transport::http;
    if (t == "xhttp" || t == "splithttp") return Transport::xhttp;
    return Transport::tcp;
}

Security security_of(Query& q) {
    if (!q.has("security")) return Security::none;
    const std::string_view s = q.value("security");
    if (s == "tls" || s == "xtls") return Security::tls;
    if (s == "reality") return Security::reality;
    return Security::none;
}

void read_alpn(Query& q, std::vector<std::string>& out) {
    if (!q.has("alpn")) return;
    std::string_view rest = q.value("alpn");
    for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view piece = trim_unicode(rest.substr(0, comma));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
}

// The profile's name: the fragment percent-decoded ('+' kept), else the host.
void set_name(const LinkParts& parts, std::string_view server, std::string& name) {
    if (parts.has_fragment && !parts.fragment.empty()) {
        // A non-empty fragment never decodes to the empty text.
        if (needs_decoding(parts.fragment, false)) {
            decode_to(parts.fragment, false, name);
        } else {
            name.assign(parts.fragment);
        }
        return;
    }
    name.assign(server);
}

// ---- The readers ------------------------------------------------------------

struct Failure {
    enum Kind { scheme, malformed, url } kind = scheme;
    std::string_view detail;  // the scheme part, or a fixed detail or message
    std::string url_message;  // the URL reader's message when it came from there
};

bool read_vless(const LinkParts& parts, Profile& out, Failure& failure, std::string& scratch) {
    if (parts.username.empty()) {
        failure = {Failure::malformed, "vless: missing uuid", {}};
        return false;
    }
    if (!parts.has_host || parts.host.empty()) {
        failure = {Failure::malformed, "vless: missing host", {}};
        return false;
    }
    if (!parts.has_port) {
        failure = {Failure::malformed, "vless: missing port", {}};
        return false;
    }
    Query q(parts, scratch);
    // A fresh profile already holds an empty Vless (a cleared one may hold
    // an empty Hysteria2 instead).
    Vless& v = std::holds_alternative<Vless>(out.outbound) ? std::get<Vless>(out.outbound) : out.outbound.emplace<Vless>();
    v.server.assign(parts.host);
    v.port = parts.port;
    v.uuid.assign(parts.username);
    q.take("flow", v.flow);
    v.transport = transport_of(q);
    v.tls = security_of(q);
    q.take_either("sni", "peer", v.sni);
    q.take("fp", v.fingerprint);
    read_alpn(q, v.alpn);
    v.insecure = q.is_true("allowInsecure");
    q.take("pbk", v.public_key);
    q.take("sid", v.short_id);
    q.take("path", v.path);
    q.take("host", v.host);
    q.take_either("serviceName", "servicename", v.service_name);
    set_name(parts, v.server, out.name);
    return true;
}

bool read_hysteria2(const LinkParts& parts, Profile& out, Failure& failure, std::string& scratch) {
    if (!parts.has_host || parts.host.empty()) {
        failure = {Failure::malformed, "hysteria2: missing host", {}};
        return false;
    }
    Query q(parts, scratch);
    Hysteria2& h =
        std::holds_alternative<Hysteria2>(out.outbound) ? std::get<Hysteria2>(out.outbound) : out.outbound.emplace<Hysteria2>();
    h.server.assign(parts.host);
    h.port = parts.has_port ? parts.port : 443;
    if (needs_decoding(parts.username, false)) {
        decode_to(parts.username, false, h.password);
    } else {
        h.password.assign(parts.username);
    }
    q.take("sni", h.sni);
    h.insecure = q.is_true("insecure");
    if (q.equals("obfs", "salamander")) q.take("obfs-password", h.obfs_password);
    set_name(parts, h.server, out.name);
    return true;
}

bool read_parts(const LinkParts& parts, bool vless, Profile& out, Failure& failure) {
    // Decoded keys and values that do not go into the profile land here; one
    // buffer a thread keeps its room from link to link.
    thread_local std::string scratch;
    return vless ? read_vless(parts, out, failure, scratch) : read_hysteria2(parts, out, failure, scratch);
}

// A link the quick split leaves to the URL reader; kept out of line, so the
// common path carries no URL record.
[[gnu::noinline]] bool read_general(std::string_view s, bool vless, Profile& out, Failure& failure) {
    auto url = parse_url(s);
    if (!url) {
        failure = {Failure::url, {}, std::move(url.error())};
        return false;
    }
    LinkParts parts;
    parts_of(*url, parts);
    return read_parts(parts, vless, out, failure);
}

// Whether the scheme part, lower-cased in ASCII, is `name`.
bool scheme_is(std::string_view scheme, std::string_view name) {
    if (scheme.size() != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = scheme[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != name[i]) return false;
    }
    return true;
}

// Reads one link into `out` (a fresh profile), or says why not; `quick`
// lets the quick split read the links it can.
template <bool quick = true>
bool read_link(std::string_view link, Profile& out, Failure& failure) {
    const std::string_view s = trim_unicode(link);
    const std::size_t scheme_end = s.find("://");
    const std::string_view scheme = s.substr(0, scheme_end);
    const bool vless = scheme_is(scheme, "vless");
    if (scheme.empty() || (!vless && !scheme_is(scheme, "hysteria2") && !scheme_is(scheme, "hy2"))) {
        failure = {Failure::scheme, scheme, {}};
        return false;
    }

    LinkParts parts;
    std::string host_storage;
    std::string_view error;
    const Split split = !quick || scheme_end == std::string_view::npos
                            ? Split::general
                            : split_link(s, scheme_end, parts, error, host_storage);
    if (split == Split::failed) {
        failure = {Failure::url, error, {}};
        return false;
    }
    if (split == Split::general) return read_general(s, vless, out, failure);
    return read_parts(parts, vless, out, failure);
}

CoreError error_of(Failure&& failure) {
    switch (failure.kind) {
        case Failure::scheme: return UnsupportedScheme{ascii_lower(failure.detail)};
        case Failure::malformed: return MalformedLink{std::string(failure.detail)};
        case Failure::url:
            if (failure.detail.empty()) return UrlError{std::move(failure.url_message)};
            return UrlError{std::string(failure.detail)};
    }
    return UrlError{};
}

template <bool quick>
std::expected<Profile, CoreError> link_or_error(std::string_view link) {
    Profile profile;
    Failure failure;
    if (!read_link<quick>(link, profile, failure)) return std::unexpected(error_of(std::move(failure)));
    return profile;
}

}  // namespace

bool is_true(std::string_view text) { return text == "1" || text == "true"; }

std::optional<std::string> link_name(const Url& url) {
    if (!url.fragment) return std::nullopt;
    std::string name = percent_decode_lossy(*url.fragment);
    if (name.empty()) return std::nullopt;
    return name;
}

std::expected<Profile, CoreError> parse_link(std::string_view link) { return link_or_error<true>(link); }

std::expected<Profile, CoreError> parse_link_by_url(std::string_view link) { return link_or_error<false>(link); }

std::optional<Profile> parse_link_ok(std::string_view link) {
    std::optional<Profile> profile(std::in_place);
    Failure failure;
    if (!read_link(link, *profile, failure)) return std::nullopt;
    return profile;
}

bool parse_link_into(std::string_view link, Profile& out) {
    Failure failure;
    return read_link(link, out, failure);
}

}  // namespace tesmir::core
