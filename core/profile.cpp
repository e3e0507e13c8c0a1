#include "core/profile.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <cstring>
#include <fmt/format.h>

namespace tesmir::core {
namespace {

using Object = Json::object_t;
using Array = Json::array_t;
using Error = std::optional<std::string>;

constexpr std::array<std::string_view, 5> kTransportTexts = {"tcp", "ws", "grpc", "http", "xhttp"};
constexpr std::array<std::string_view, 3> kSecurityTexts = {"none", "tls", "reality"};

// ---------------------------------------------------------------- writing

// The writer under the JSON forms: everything goes straight into room made
// for it beforehand (its *_room function), with no check on the way.
class Writer {
public:
    explicit Writer(char* at) noexcept : at_(at) {}

    template <std::size_t N>
    void lit(const char (&text)[N]) noexcept {
        std::memcpy(at_, text, N - 1);
        at_ += N - 1;
    }
    void raw(std::string_view text) noexcept {
        std::memcpy(at_, text.data(), text.size());
        at_ += text.size();
    }
    void put(char c) noexcept { *at_++ = c; }
    void string(std::string_view text) noexcept { at_ = write_json_string(at_, text); }
    void opt(const OptionalText& text) noexcept {
        if (text) {
            string(*text);
        } else {
            lit("null");
        }
    }
    void number(std::uint64_t value) noexcept { at_ = std::to_chars(at_, at_ + 20, value).ptr; }
    void pair(const U32Pair& p) noexcept {
        put('[');
        number(p.first);
        put(',');
        number(p.second);
        put(']');
    }
    [[nodiscard]] char* end() const noexcept { return at_; }

private:
    char* at_;
};

// Room for the members' names, the punctuation and the numbers of a record,
// with some to spare.
constexpr std::size_t kRecordRoom = 320;

std::size_t opt_room(const OptionalText& text) noexcept { return text ? json_string_room(*text) : 4; }

std::size_t outbound_room(const ProxyOutbound& outbound) noexcept {
    if (const auto* v = std::get_if<Vless>(&outbound)) {
        std::size_t room = kRecordRoom + json_string_room(v->server) + json_string_room(v->uuid) + opt_room(v->flow) +
                           opt_room(v->sni) + opt_room(v->fingerprint) + opt_room(v->public_key) +
                           opt_room(v->short_id) + opt_room(v->path) + opt_room(v->host) + opt_room(v->service_name);
        for (const auto& a : v->alpn) room += json_string_room(a) + 1;
        return room;
    }
    const auto& h = std::get<Hysteria2>(outbound);
    return kRecordRoom + json_string_room(h.server) + json_string_room(h.password) + opt_room(h.sni) +
           opt_room(h.obfs_password);
}

void write_outbound(Writer& w, const ProxyOutbound& outbound) noexcept {
    if (const auto* v = std::get_if<Vless>(&outbound)) {
        w.lit("{\"kind\":\"vless\",\"server\":");
        w.string(v->server);
        w.lit(",\"port\":");
        w.number(v->port);
        w.lit(",\"uuid\":");
        w.string(v->uuid);
        w.lit(",\"flow\":");
        w.opt(v->flow);
        // The enum texts need no escaping.
        w.lit(",\"transport\":\"");
        w.raw(kTransportTexts[static_cast<std::size_t>(v->transport)]);
        w.lit("\",\"tls\":\"");
        w.raw(kSecurityTexts[static_cast<std::size_t>(v->tls)]);
        w.lit("\",\"sni\":");
        w.opt(v->sni);
        w.lit(",\"fingerprint\":");
        w.opt(v->fingerprint);
        w.lit(",\"alpn\":[");
        for (std::size_t i = 0; i < v->alpn.size(); ++i) {
            if (i) w.put(',');
            w.string(v->alpn[i]);
        }
        if (v->insecure) {
            w.lit("],\"insecure\":true,\"public_key\":");
        } else {
            w.lit("],\"insecure\":false,\"public_key\":");
        }
        w.opt(v->public_key);
        w.lit(",\"short_id\":");
        w.opt(v->short_id);
        w.lit(",\"path\":");
        w.opt(v->path);
        w.lit(",\"host\":");
        w.opt(v->host);
        w.lit(",\"service_name\":");
        w.opt(v->service_name);
        w.put('}');
        return;
    }
    const auto& h = std::get<Hysteria2>(outbound);
    w.lit("{\"kind\":\"hysteria2\",\"server\":");
    w.string(h.server);
    w.lit(",\"port\":");
    w.number(h.port);
    w.lit(",\"password\":");
    w.string(h.password);
    w.lit(",\"sni\":");
    w.opt(h.sni);
    if (h.insecure) {
        w.lit(",\"insecure\":true,\"obfs_password\":");
    } else {
        w.lit(",\"insecure\":false,\"obfs_password\":");
    }
    w.opt(h.obfs_password);
    w.put('}');
}

void write_profile(Writer& w, const Profile& profile) noexcept {
    w.lit("{\"name\":");
    w.string(profile.name);
    w.lit(",\"outbound\":");
    write_outbound(w, profile.outbound);
    if (profile.raw_xray) {
        w.lit(",\"raw_xray\":");
        w.raw((*profile.raw_xray).text());
    }
    if (const auto& n = profile.noises) {
        w.lit(",\"noises\":{\"noise_type\":");
        w.string(n->noise_type);
        w.lit(",\"delay\":");
        w.pair(n->delay);
        w.lit(",\"packet\":");
        w.pair(n->packet);
        w.lit(",\"count\":");
        w.number(n->count);
        w.put('}');
    }
    if (const auto& f = profile.fragment) {
        w.lit(",\"fragment\":{\"mode\":");
        w.string(f->mode);
        w.lit(",\"interval\":");
        w.number(f->interval);
        w.lit(",\"length\":");
        w.pair(f->length);
        w.lit(",\"packets\":");
        w.string(f->packets);
        w.put('}');
    }
    w.put('}');
}

// Appends what `write` writes into `room` bytes at the end of `out`.
template <class Write>
void append_written(std::string& out, std::size_t room, Write&& write) {
    const std::size_t old = out.size();
    out.resize_and_overwrite(old + room, [&](char* data, std::size_t) {
        Writer w(data + old);
        write(w);
        return static_cast<std::size_t>(w.end() - data);
    });
}

// ---------------------------------------------------------------- reading

// One record's fields: their names in declaration order and which must be
// present. `Set` reads the value of field i into the record.
template <class Record, std::size_t N>
struct Layout {
    std::string_view type_name;   // "struct Vless"
    std::array<std::string_view, N> names;
    std::array<bool, N> required;
    Error (*set)(Record&, std::size_t, const Json&);
};

template <class Record, std::size_t N>
std::size_t field_index(const Layout<Record, N>& layout, std::string_view key) {
    return static_cast<std::size_t>(std::find(layout.names.begin(), layout.names.end(), key) - layout.names.begin());
}

// Object form: members in the object's (sorted) order, unknown ones ignored,
// then the first missing required field in declaration order. `skip` names a
// member that belongs to an enclosing reader (the outbound's tag).
template <class Record, std::size_t N>
ReadResult<Record> read_object(const Object& object, const Layout<Record, N>& layout, std::string_view skip = {}) {
    Record record{};
    std::bitset<N> seen;
    for (const auto& [key, value] : object) {
        if (!skip.empty() && key == skip) continue;
        std::size_t i = field_index(layout, key);
        if (i == N) continue;
        if (auto e = layout.set(record, i, value)) return std::unexpected(std::move(*e));
        seen.set(i);
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (layout.required[i] && !seen[i]) return std::unexpected(missing_field(layout.names[i]));
    }
    return record;
}

// Array form: fields by position starting at `first`. Only the first
// `min_count` must be there; the rest read as absent when missing.
template <class Record, std::size_t N>
ReadResult<Record> read_array(const Array& array, std::size_t first, const Layout<Record, N>& layout, std::size_t min_count,
                              std::string_view too_many) {
    Record record{};
    std::size_t available = array.size() - first;
    for (std::size_t i = 0; i < N; ++i) {
        if (i >= available) {
            if (i < min_count) {
                return std::unexpected(invalid_length(i, fmt::format("{} with {} elements", layout.type_name, N)));
            }
            break;
        }
        if (auto e = layout.set(record, i, array[first + i])) return std::unexpected(std::move(*e));
    }
    if (available > N) {
        return std::unexpected(invalid_length(available, too_many.empty() ? fmt::format("{} elements in sequence", N)
                                                                           : std::string(too_many)));
    }
    return record;
}

template <class T>
Error assign(T& slot, ReadResult<T>&& r) {
    if (!r) return std::move(r.error());
    slot = std::move(*r);
    return std::nullopt;
}

Error assign_opt(OptionalText& slot, const Json& v) {
    if (v.is_null()) {
        slot.reset();
        return std::nullopt;
    }
    if (!v.is_string()) return invalid_type(v, "a string");
    slot.assign(v.get_ref<const std::string&>());
    return std::nullopt;
}

// A transport or security text: the text itself, or a one-member object
// whose key is the text and whose value is null.
template <class Enum, std::size_t N>
Error read_unit_enum(Enum& slot, const Json& v, const std::array<std::string_view, N>& texts,
                     std::initializer_list<std::string_view> allowed) {
    const std::string* text = nullptr;
    if (v.is_string()) {
        text = &v.get_ref<const std::string&>();
    } else if (v.is_object()) {
        const auto& obj = v.get_ref<const Object&>();
        if (obj.size() != 1) return invalid_value("map", "map with a single key");
        text = &obj.begin()->first;
        if (!obj.begin()->second.is_null()) return invalid_type(obj.begin()->second, "unit variant");
    } else {
        return invalid_type(v, "string or map");
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (*text == texts[i]) {
            slot = static_cast<Enum>(i);
            return std::nullopt;
        }
    }
    return unknown_variant(*text, allowed);
}

Error set_vless(Vless& r, std::size_t i, const Json& v) {
    switch (i) {
        case 0: return assign(r.server, read_string(v));
        case 1: return assign(r.port, read_u16(v));
        case 2: return assign(r.uuid, read_string(v));
        case 3: return assign_opt(r.flow, v);
        case 4: return read_unit_enum(r.transport, v, kTransportTexts, {"tcp", "ws", "grpc", "http", "xhttp"});
        case 5: return read_unit_enum(r.tls, v, kSecurityTexts, {"none", "tls", "reality"});
        case 6: return assign_opt(r.sni, v);
        case 7: return assign_opt(r.fingerprint, v);
        case 8: return assign(r.alpn, read_string_list(v));
        case 9: return assign(r.insecure, read_bool(v));
        case 10: return assign_opt(r.public_key, v);
        case 11: return assign_opt(r.short_id, v);
        case 12: return assign_opt(r.path, v);
        case 13: return assign_opt(r.host, v);
        default: return assign_opt(r.service_name, v);
    }
}

Error set_hysteria2(Hysteria2& r, std::size_t i, const Json& v) {
    switch (i) {
        case 0: return assign(r.server, read_string(v));
        case 1: return assign(r.port, read_u16(v));
        case 2: return assign(r.password, read_string(v));
        case 3: return assign_opt(r.sni, v);
        case 4: return assign(r.insecure, read_bool(v));
        default: return assign_opt(r.obfs_password, v);
    }
}

Error set_noises(NoisesConfig& r, std::size_t i, const Json& v) {
    switch (i) {
        case 0: return assign(r.noise_type, read_string(v));
        case 1: return assign(r.delay, read_u32_pair(v));
        case 2: return assign(r.packet, read_u32_pair(v));
        default: return assign(r.count, read_u32(v));
    }
}

Error set_fragment(FragmentConfig& r, std::size_t i, const Json& v) {
    switch (i) {
        case 0: return assign(r.mode, read_string(v));
        case 1: return assign(r.interval, read_u32(v));
        case 2: return assign(r.length, read_u32_pair(v));
        default: return assign(r.packets, read_string(v));
    }
}

constexpr Layout<Vless, 15> kVless{
    "struct Vless",
    {"server", "port", "uuid", "flow", "transport", "tls", "sni", "fingerprint", "alpn", "insecure", "public_key",
     "short_id", "path", "host", "service_name"},
    {true, true, true, false, true, true, false, false, true, true, false, false, false, false, false},
    set_vless,
};

constexpr Layout<Hysteria2, 6> kHysteria2{
    "struct Hysteria2",
    {"server", "port", "password", "sni", "insecure", "obfs_password"},
    {true, true, true, false, true, false},
    set_hysteria2,
};

constexpr Layout<NoisesConfig, 4> kNoises{
    "struct NoisesConfig", {"noise_type", "delay", "packet", "count"}, {true, true, true, true}, set_noises};

constexpr Layout<FragmentConfig, 4> kFragment{
    "struct FragmentConfig", {"mode", "interval", "length", "packets"}, {true, true, true, true}, set_fragment};

template <class Record, std::size_t N>
ReadResult<Record> read_record(const Json& v, const Layout<Record, N>& layout) {
    if (v.is_object()) return read_object(v.get_ref<const Object&>(), layout);
    if (v.is_array()) return read_array(v.get_ref<const Array&>(), 0, layout, N, "fewer elements in array");
    return std::unexpected(invalid_type(v, layout.type_name));
}

template <class Record, std::size_t N>
Error assign_optional_record(OptionalBox<Record>& slot, const Json& v, const Layout<Record, N>& layout) {
    if (v.is_null()) {
        slot.reset();
        return std::nullopt;
    }
    auto r = read_record(v, layout);
    if (!r) return std::move(r.error());
    slot.emplace(std::move(*r));
    return std::nullopt;
}

enum class Kind { vless, hysteria2 };

ReadResult<Kind> read_kind(const Json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "variant identifier"));
    const auto& s = v.get_ref<const std::string&>();
    if (s == "vless") return Kind::vless;
    if (s == "hysteria2") return Kind::hysteria2;
    return std::unexpected(unknown_variant(s, {"vless", "hysteria2"}));
}

template <class Variant, std::size_t N>
ReadResult<ProxyOutbound> wrap(ReadResult<Variant>&& r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return ProxyOutbound{std::move(*r)};
}

ReadResult<ProxyOutbound> read_outbound(const Json& v) {
    if (v.is_object()) {
        const auto& obj = v.get_ref<const Object&>();
        auto tag = obj.find("kind");
        if (tag == obj.end()) return std::unexpected(missing_field("kind"));
        auto kind = read_kind(tag->second);
        if (!kind) return std::unexpected(std::move(kind.error()));
        if (*kind == Kind::vless) return wrap<Vless, 15>(read_object(obj, kVless, "kind"));
        return wrap<Hysteria2, 6>(read_object(obj, kHysteria2, "kind"));
    }
    if (v.is_array()) {
        const auto& arr = v.get_ref<const Array&>();
        if (arr.empty()) return std::unexpected(missing_field("kind"));
        auto kind = read_kind(arr[0]);
        if (!kind) return std::unexpected(std::move(kind.error()));
        if (*kind == Kind::vless) return wrap<Vless, 15>(read_array(arr, 1, kVless, 15, {}));
        return wrap<Hysteria2, 6>(read_array(arr, 1, kHysteria2, 6, {}));
    }
    return std::unexpected(invalid_type(v, "internally tagged enum ProxyOutbound"));
}

Error set_profile(Profile& r, std::size_t i, const Json& v) {
    switch (i) {
        case 0: return assign(r.name, read_string(v));
        case 1: return assign(r.outbound, read_outbound(v));
        case 2:
            if (v.is_null()) {
                r.raw_xray.reset();
            } else {
                r.raw_xray = v;
            }
            return std::nullopt;
        case 3: return assign_optional_record(r.noises, v, kNoises);
        default: return assign_optional_record(r.fragment, v, kFragment);
    }
}

constexpr Layout<Profile, 5> kProfile{
    "struct Profile", {"name", "outbound", "raw_xray", "noises", "fragment"}, {true, true, false, false, false}, set_profile};

}  // namespace

void clear_profile(Profile& profile) noexcept {
    profile.name.clear();
    if (auto* v = std::get_if<Vless>(&profile.outbound)) {
        v->server.clear();
        v->port = 0;
        v->uuid.clear();
        v->flow.reset();
        v->transport = Transport::tcp;
        v->tls = Security::none;
        v->sni.reset();
        v->fingerprint.reset();
        v->alpn.clear();
        v->insecure = false;
        v->public_key.reset();
        v->short_id.reset();
        v->path.reset();
        v->host.reset();
        v->service_name.reset();
    } else {
        auto& h = std::get<Hysteria2>(profile.outbound);
        h.server.clear();
        h.port = 0;
        h.password.clear();
        h.sni.reset();
        h.insecure = false;
        h.obfs_password.reset();
    }
    profile.raw_xray.reset();
    profile.noises.reset();
    profile.fragment.reset();
}

std::string_view transport_text(Transport t) { return kTransportTexts[static_cast<std::size_t>(t)]; }
std::string_view security_text(Security s) { return kSecurityTexts[static_cast<std::size_t>(s)]; }

void outbound_to_json(const ProxyOutbound& outbound, std::string& out) {
    append_written(out, outbound_room(outbound), [&](Writer& w) { write_outbound(w, outbound); });
}

std::size_t profile_json_room(const Profile& profile) noexcept {
    std::size_t room = kRecordRoom + json_string_room(profile.name) + outbound_room(profile.outbound);
    if (profile.raw_xray) room += (*profile.raw_xray).text().size();
    if (profile.noises) room += kRecordRoom + json_string_room(profile.noises->noise_type);
    if (profile.fragment) {
        room += kRecordRoom + json_string_room(profile.fragment->mode) + json_string_room(profile.fragment->packets);
    }
    return room;
}

char* write_profile_json(const Profile& profile, char* to) noexcept {
    Writer w(to);
    write_profile(w, profile);
    return w.end();
}

void profile_to_json(const Profile& profile, std::string& out) {
    append_written(out, profile_json_room(profile), [&](Writer& w) { write_profile(w, profile); });
}

std::string profile_to_json(const Profile& profile) {
    std::string out;
    profile_to_json(profile, out);
    out.shrink_to_fit();
    return out;
}

ReadResult<Profile> profile_from_json(const Json& value) {
    if (value.is_object()) return read_object(value.get_ref<const Object&>(), kProfile);
    if (value.is_array()) return read_array(value.get_ref<const Array&>(), 0, kProfile, 2, "fewer elements in array");
    return std::unexpected(invalid_type(value, "struct Profile"));
}

}  // namespace tesmir::core
