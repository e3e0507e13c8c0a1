/*
 * Reads Xray JSON configurations into Profiles. One XrayReader template holds all the reading
 * rules and reaches the document only through an access type: TreeAccess over a parsed Json or
 * TapeAccess over a JsonTape, so both paths make the same choices. config picks the outbound to
 * run, reads it as VLESS, Hysteria2 or Hysteria according to its protocol, and names the profile
 * from "remarks" or the server. The tree functions attach the whole document as raw_xray.
 * read_xray_text streams a text holding one document, or an array of them, through a reused tape
 * and hands each profile to a callback.
 */
#include "core/xray_import.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <utility>

#include "core/json_tape.hpp"

namespace tesmir::core {
namespace {

// The readers below are written once over two ways of holding a document:
// a parsed tree (the functions of the header) and a tape (the subscription
// import, which reads large bodies). A Ref names a value or nothing; looking
// a key up in nothing, or in a value that is not an object, finds nothing. A
// member holding null is found (it counts as present).

struct TreeAccess {
    using Ref = const Json*;
    // A Ref is a pointer into the Json and is valid only while that Json lives.
    static constexpr Ref kNone = nullptr;

    Ref member(Ref value, std::string_view key) const {
        if (value == nullptr || !value->is_object()) return nullptr;
        const auto& object = value->get_ref<const Json::object_t&>();
        const auto it = object.find(key);
        return it == object.end() ? nullptr : &it->second;
    }
    // Writes out only when the value is a string and then returns &out, so callers test the result
    // for null; out then views the Json's own storage.
    const std::string_view* string(Ref value, std::string_view& out) const {
        if (value == nullptr || !value->is_string()) return nullptr;
        out = value->get_ref<const std::string&>();
        return &out;
    }
    // Only a JSON true counts; a string "true" or the number 1 reads as false.
    bool is_boolean_true(Ref value) const { return value != nullptr && value->is_boolean() && value->get<bool>(); }
    bool is_array(Ref value) const { return value != nullptr && value->is_array(); }
    Ref first_element(Ref value) const {
        if (!is_array(value) || value->empty()) return nullptr;
        return &value->front();
    }
    template <class F>
    void for_each_element(Ref array, F&& f) const {
        // The caller must pass an array; both callers have already checked it with is_array or
        // first_element. Iteration stops once f returns false.
        for (const Json& item : *array) {
            if (!f(&item)) return;
        }
    }
    // A non-negative integer, as written.
    bool non_negative_integer(Ref value, std::uint64_t& out) const {
        // value must not be null; read_port checks for kNone first. Both integer kinds are
        // accepted when non-negative, while -1, 443.5 and "443" fail.
        if (value->is_number_unsigned()) {
            out = value->get<std::uint64_t>();
            return true;
        }
        if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
            out = static_cast<std::uint64_t>(value->get<std::int64_t>());
            return true;
        }
        return false;
    }
};

struct TapeAccess {
    using Ref = JsonTape::Index;
    static constexpr Ref kNone = JsonTape::kNone;

    // Refs are indices into this tape, so the accessor and every Ref it returns are valid only
    // while the tape holds the current document.
    const JsonTape& tape;

    Ref member(Ref value, std::string_view key) const { return tape.member(value, key); }
    const std::string_view* string(Ref value, std::string_view& out) const {
        if (value == kNone || tape.type(value) != JsonTape::Type::string) return nullptr;
        out = tape.string(value);
        return &out;
    }
    bool is_boolean_true(Ref value) const { return value != kNone && tape.is_true(value); }
    bool is_array(Ref value) const { return value != kNone && tape.type(value) == JsonTape::Type::array; }
    Ref first_element(Ref value) const { return tape.first_element(value); }
    template <class F>
    void for_each_element(Ref array, F&& f) const {
        // Elements start just after the array's own index, and tape.after skips a whole value, so
        // the walk visits each direct element once and ends at the index after the array.
        const Ref end = tape.after(array);
        for (Ref at = array + 1; at < end; at = tape.after(at)) {
            if (!f(at)) return;
        }
    }
    bool non_negative_integer(Ref value, std::uint64_t& out) const { return tape.non_negative_integer(value, out); }
};

template <class A>
class XrayReader {
public:
    using Ref = typename A::Ref;

    // Keeps a reference to the access object, which must outlive the reader.
    explicit XrayReader(const A& access) : a_(access) {}

    // The member when it is a string of at least one character.
    bool nonempty(Ref object, std::string_view key, std::string_view& out) const {
        const std::string_view* s = a_.string(a_.member(object, key), out);
        return s != nullptr && !s->empty();
    }
    // An absent or empty member leaves slot as it was.
    void take_nonempty(Ref object, std::string_view key, OptionalText& slot) const {
        std::string_view text;
        if (nonempty(object, key, text)) slot.assign(text);
    }
    // Unlike nonempty, an empty string counts as found.
    bool string_member(Ref object, std::string_view key, std::string_view& out) const {
        return a_.string(a_.member(object, key), out) != nullptr;
    }

    // Returns nothing when settings, address, a port in range, or a user id is missing; server and
    // uuid are set only after all these checks pass.
    std::optional<Vless> vless(Ref outbound) const {
        const Ref settings = a_.member(outbound, "settings");
        if (settings == A::kNone) return std::nullopt;

        Vless out;
        // Server form ("vnext" with users) or the flat form straight in settings.
        Ref source = settings;
        Ref user = settings;
        // With a non-empty "vnext" array, its first server holds address and port, and that
        // server's first user holds id and flow, e.g.
        // {"vnext":[{"address":"a","port":443,"users":[{"id":"u"}]}]}. A missing or empty "vnext"
        // falls back to reading all of them straight from settings.
        if (const Ref server = a_.first_element(a_.member(settings, "vnext")); server != A::kNone) {
            user = a_.first_element(a_.member(server, "users"));
            if (user == A::kNone) return std::nullopt;
            source = server;
        }
        std::string_view address;
        if (!nonempty(source, "address", address)) return std::nullopt;
        // Unlike the Hysteria readers, an absent or non-integer port refuses the outbound here
        // instead of defaulting to 443.
        if (read_port(source, out.port) != PortRead::ok) return std::nullopt;
        std::string_view id;
        if (!nonempty(user, "id", id)) return std::nullopt;
        out.server.assign(address);
        out.uuid.assign(id);
        take_nonempty(user, "flow", out.flow);

        const Ref stream = a_.member(outbound, "streamSettings");
        // Without streamSettings these lookups find nothing, so the defaults tcp and none hold.
        out.transport = transport_of(stream);
        out.tls = security_of(stream);
        if (stream != A::kNone) {
            read_security(stream, out);
            read_transport_settings(stream, out);
        }
        return out;
    }

    std::optional<Hysteria2> hysteria2(Ref outbound) const {
        const Ref settings = a_.member(outbound, "settings");
        if (settings == A::kNone) return std::nullopt;
        // The first entry of "servers" is used when there is one, else settings itself; a missing
        // or empty password leaves out.password as constructed.
        Ref entry = a_.first_element(a_.member(settings, "servers"));
        if (entry == A::kNone) entry = settings;

        Hysteria2 out;
        std::string_view address;
        if (!nonempty(entry, "address", address)) return std::nullopt;
        out.server.assign(address);
        if (!read_port_or_443(entry, out.port)) return std::nullopt;
        std::string_view password;
        if (nonempty(entry, "password", password)) out.password.assign(password);
        read_hysteria_tls(outbound, out);
        return out;
    }

    std::optional<Hysteria2> hysteria(Ref outbound) const {
        const Ref settings = a_.member(outbound, "settings");
        if (settings == A::kNone) return std::nullopt;

        Hysteria2 out;
        std::string_view address;
        if (!nonempty(settings, "address", address)) return std::nullopt;
        out.server.assign(address);
        if (!read_port_or_443(settings, out.port)) return std::nullopt;
        std::string_view auth;
        // The password comes from streamSettings.hysteriaSettings.auth; each missing level along
        // that chain just finds nothing.
        if (nonempty(a_.member(a_.member(outbound, "streamSettings"), "hysteriaSettings"), "auth", auth)) {
            out.password.assign(auth);
        }
        read_hysteria_tls(outbound, out);
        return out;
    }

    // The profile a document gives, without its raw_xray.
    bool config(Ref document, Profile& profile) const {
        const Ref outbounds = a_.member(document, "outbounds");
        // outbounds must be an array with at least one element.
        if (a_.first_element(outbounds) == A::kNone) return false;
        const Ref chosen = chosen_outbound(outbounds);
        if (chosen == A::kNone) return false;

        std::string_view protocol;
        if (!string_member(chosen, "protocol", protocol)) return false;
        // A chosen outbound of another protocol, such as vmess or trojan picked by
        // chosen_outbound, makes the whole document give no profile; later outbounds are not
        // tried.
        if (protocol == "vless") {
            auto v = vless(chosen);
            if (!v) return false;
            profile.outbound = std::move(*v);
        } else if (protocol == "hysteria2" || protocol == "hy2") {
            auto h = hysteria2(chosen);
            if (!h) return false;
            profile.outbound = std::move(*h);
        } else if (protocol == "hysteria") {
            auto h = hysteria(chosen);
            if (!h) return false;
            profile.outbound = std::move(*h);
        } else {
            return false;
        }
        std::string_view remarks;
        // profile.outbound is already set here, so the fallback name is the server address just
        // read.
        if (nonempty(document, "remarks", remarks)) {
            profile.name.assign(remarks);
        } else {
            profile.name = outbound_server(profile.outbound);
        }
        return true;
    }

private:
    // A "port" member written as a non-negative integer.
    enum class PortRead { absent, ok, out_of_range };

    // A non-integer "port" such as "443" or -1 counts as absent, while 70000 is out_of_range.
    PortRead read_port(Ref object, std::uint16_t& port) const {
        const Ref v = a_.member(object, "port");
        if (v == A::kNone) return PortRead::absent;
        std::uint64_t n = 0;
        if (!a_.non_negative_integer(v, n)) return PortRead::absent;
        // A port number that no 16-bit port can hold: the document is not one
        // we can show truthfully, so its outbound is refused rather than wrapped.
        if (n > 65535) return PortRead::out_of_range;
        port = static_cast<std::uint16_t>(n);
        return PortRead::ok;
    }

    // Port of the Hysteria readers: 443 when there is no port number.
    bool read_port_or_443(Ref object, std::uint16_t& port) const {
        // For example, no port gives 443, port 8443 gives 8443, and port 70000 refuses the
        // outbound.
        switch (read_port(object, port)) {
            case PortRead::ok: return true;
            case PortRead::absent: port = 443; return true;
            case PortRead::out_of_range: return false;
        }
        return false;
    }

    // A missing or non-string "network" keeps "tcp". Any unlisted name such as "kcp", or "", also
    // gives tcp, and the aliases h2 and splithttp fold into http and xhttp.
    Transport transport_of(Ref stream) const {
        std::string_view n = "tcp";
        (void)string_member(stream, "network", n);
        if (n == "ws") return Transport::ws;
        if (n == "h2" || n == "http") return Transport::http;
        if (n == "grpc") return Transport::grpc;
        if (n == "xhttp" || n == "splithttp") return Transport::xhttp;
        return Transport::tcp;
    }

    Security security_of(Ref stream) const {
        std::string_view s = "none";
        (void)string_member(stream, "security", s);
        // xtls is read as plain tls; any other value, or none given, is Security::none.
        if (s == "tls" || s == "xtls") return Security::tls;
        if (s == "reality") return Security::reality;
        return Security::none;
    }

    // "serverName" and "allowInsecure" of a "tlsSettings" member, when there is one.
    void read_hysteria_tls(Ref outbound, Hysteria2& out) const {
        const Ref tls = a_.member(a_.member(outbound, "streamSettings"), "tlsSettings");
        if (tls == A::kNone) return;
        take_nonempty(tls, "serverName", out.sni);
        // Set whenever tlsSettings exists, so an absent allowInsecure writes false.
        out.insecure = a_.is_boolean_true(a_.member(tls, "allowInsecure"));
    }

    void read_security(Ref stream, Vless& out) const {
        // Which settings object is read depends only on which is present, not on the security
        // value. realitySettings wins when both exist, and TLS-only fields such as alpn are then
        // not read.
        if (const Ref reality = a_.member(stream, "realitySettings"); reality != A::kNone) {
            take_nonempty(reality, "serverName", out.sni);
            take_nonempty(reality, "publicKey", out.public_key);
            take_nonempty(reality, "shortId", out.short_id);
            take_nonempty(reality, "fingerprint", out.fingerprint);
        } else if (const Ref tls = a_.member(stream, "tlsSettings"); tls != A::kNone) {
            take_nonempty(tls, "serverName", out.sni);
            take_nonempty(tls, "fingerprint", out.fingerprint);
            const Ref alpn = a_.member(tls, "alpn");
            if (a_.is_array(alpn)) {
                a_.for_each_element(alpn, [&](Ref item) {
                    std::string_view text;
                    // Non-string ALPN entries are skipped; returning true visits the whole array.
                    if (a_.string(item, text) != nullptr) out.alpn.emplace_back(text);
                    return true;
                });
            }
            out.insecure = a_.is_boolean_true(a_.member(tls, "allowInsecure"));
        }
    }

    void read_transport_settings(Ref stream, Vless& out) const {
        // Only the settings object of the transport already chosen is read; any others in the
        // document are ignored.
        switch (out.transport) {
            case Transport::grpc:
                if (const Ref grpc = a_.member(stream, "grpcSettings"); grpc != A::kNone) {
                    take_nonempty(grpc, "serviceName", out.service_name);
                }
                break;
            case Transport::http:
                if (const Ref http = a_.member(stream, "httpSettings"); http != A::kNone) {
                    take_nonempty(http, "path", out.path);
                    std::string_view host;
                    // The host is the first element of the "host" array, taken even when it is an
                    // empty string.
                    if (a_.string(a_.first_element(a_.member(http, "host")), host) != nullptr) out.host.assign(host);
                }
                break;
            case Transport::xhttp: {
                Ref xhttp = a_.member(stream, "xhttpSettings");
                // splithttpSettings is consulted only when xhttpSettings is absent.
                if (xhttp == A::kNone) xhttp = a_.member(stream, "splithttpSettings");
                if (xhttp != A::kNone) {
                    take_nonempty(xhttp, "path", out.path);
                    take_nonempty(xhttp, "host", out.host);
                }
                break;
            }
            case Transport::ws:
                if (const Ref ws = a_.member(stream, "wsSettings"); ws != A::kNone) {
                    take_nonempty(ws, "path", out.path);
                    std::string_view host;
                    // The Host header may be an empty string here, since string_member accepts it.
                    if (string_member(a_.member(ws, "headers"), "Host", host)) out.host.assign(host);
                }
                break;
            case Transport::tcp:
                break;
        }
    }

    // The outbound the document is meant to run: the one tagged "proxy", else
    // the first of a proxy protocol.
    Ref chosen_outbound(Ref outbounds) const {
        Ref chosen = A::kNone;
        a_.for_each_element(outbounds, [&](Ref outbound) {
            std::string_view tag;
            // A "proxy" tag wins whatever its protocol, so a document tagging a vmess outbound
            // "proxy" gives no profile even if it also has a VLESS one.
            if (string_member(outbound, "tag", tag) && tag == "proxy") {
                chosen = outbound;
                return false;
            }
            return true;
        });
        if (chosen != A::kNone) return chosen;
        // Only membership matters, not the order of this list. Outbounds are tried in document
        // order, so [freedom, trojan, vless] picks trojan.
        static constexpr std::array<std::string_view, 6> kProxyProtocols{"hy2",   "vless",    "vmess",
                                                                         "trojan", "hysteria", "hysteria2"};
        a_.for_each_element(outbounds, [&](Ref outbound) {
            std::string_view protocol;
            if (!string_member(outbound, "protocol", protocol)) return true;
            for (const auto p : kProxyProtocols) {
                if (protocol == p) {
                    chosen = outbound;
                    return false;
                }
            }
            return true;
        });
        return chosen;
    }

    const A& a_;
};

// What a reading keeps of its scratch room from one document to the next.
constexpr std::size_t kKeptRoom = std::size_t{1} << 20;

std::optional<Profile> tree_profile(const Json& document) {
    const TreeAccess access;
    Profile profile;
    if (!XrayReader<TreeAccess>(access).config(&document, profile)) return std::nullopt;
    // raw_xray keeps the whole document, not only the chosen outbound.
    profile.raw_xray = OptionalJson(document);
    return profile;
}

}  // namespace

std::optional<std::string> json_nonempty_str(const Json& object, std::string_view key) {
    const TreeAccess access;
    std::string_view text;
    if (!XrayReader<TreeAccess>(access).nonempty(&object, key, text)) return std::nullopt;
    return std::string(text);
}

std::string outbound_server(const ProxyOutbound& outbound) {
    // Every alternative of ProxyOutbound is read through its server member.
    return std::visit([](const auto& o) { return o.server; }, outbound);
}

std::optional<Vless> vless_from_xray_outbound(const Json& outbound) {
    const TreeAccess access;
    return XrayReader<TreeAccess>(access).vless(&outbound);
}

std::optional<Hysteria2> hysteria2_from_xray_outbound(const Json& outbound) {
    const TreeAccess access;
    return XrayReader<TreeAccess>(access).hysteria2(&outbound);
}

std::optional<Hysteria2> hysteria_from_xray_outbound(const Json& outbound) {
    const TreeAccess access;
    return XrayReader<TreeAccess>(access).hysteria(&outbound);
}

std::optional<Profile> profile_from_xray_config(const Json& document) { return tree_profile(document); }

// An array gives one profile per element that reads, an object at most one, and any other value
// none. Documents that fail are skipped without trace.
std::vector<Profile> profiles_from_xray_json(const Json& value) {
    std::vector<Profile> profiles;
    if (value.is_array()) {
        for (const Json& document : value) {
            if (auto p = tree_profile(document)) profiles.push_back(std::move(*p));
        }
    } else if (value.is_object()) {
        if (auto p = tree_profile(value)) profiles.push_back(std::move(*p));
    }
    return profiles;
}

// Reads through the const overload; value is not moved from.
std::vector<Profile> profiles_from_xray_json(Json&& value) { return profiles_from_xray_json(value); }

// Returns false on any JSON error, possibly after take has already received profiles from earlier
// documents. take gets each profile by non-const reference, so it may move from it, along with the
// text offset just after that document.
bool read_xray_text(std::string_view text, const std::function<void(Profile&, std::size_t)>& take) {
    // Each document of an array is read into the tape, turned into its
    // profile, handed over and dropped before the next, so memory follows
    // one document, not the body.
    JsonTape tape;
    const TapeAccess access{tape};
    const XrayReader<TapeAccess> reader(access);
    std::string sorted;
    Profile profile;
    JsonReader json(text);
    const auto read_document = [&]() -> bool {
        // The tape is reused across documents; clearing it keeps index 0 as the current document's
        // root.
        tape.clear();
        const std::size_t start = json.offset();
        if (!json.read_value(tape)) return false;
        // Most documents that give nothing have no outbounds at all.
        if (tape.type(0) != JsonTape::Type::object || tape.first_element(tape.member(0, "outbounds")) == JsonTape::kNone) {
            return true;
        }
        // Reset each time because take may have moved from the previous profile and config fills
        // only some fields.
        profile = Profile{};
        if (!reader.config(0, profile)) return true;
        // The sorted text is rarely longer than the document's own, so it is
        // written into room of that size; a large document's tape goes before
        // the profile takes its copy of it.
        sorted.clear();
        // start and offset bracket this document's text, so the reservation equals its length.
        sorted.reserve(json.offset() - start);
        tape.write_sorted(0, sorted);
        if (tape.capacity_bytes() > kKeptRoom) tape.release();
        profile.raw_xray = OptionalJson::from_canonical(sorted);
        if (sorted.capacity() > kKeptRoom) std::string().swap(sorted);
        take(profile, json.offset());
        return true;
    };

    // A top-level array is always taken as a list of documents, never as one document.
    const int first = json.skip_white_space();
    if (first == '[') {
        if (!json.enter_array()) return false;
        for (;;) {
            // next_element gives no value on a JSON error, false at the array's end, and true
            // before another element.
            auto more = json.next_element();
            if (!more) return false;
            if (!*more) break;
            if (!read_document()) return false;
        }
    } else if (!read_document()) {
        return false;
    }
    // After the last document, finish must succeed too, or the whole reading fails.
    return json.finish().has_value();
}

std::vector<Profile> profiles_from_xray_text(std::string_view text) {
    // The profiles count only once the whole text has proved to be one JSON document.
    std::vector<Profile> profiles;
    // On failure, the profiles already collected are thrown away and the result is empty.
    if (!read_xray_text(text, [&](Profile& profile, std::size_t) { profiles.push_back(std::move(profile)); })) return {};
    return profiles;
}

}  // namespace tesmir::core
