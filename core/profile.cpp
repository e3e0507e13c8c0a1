#include "core/profile.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <cstring>
#include <tuple>
#include <type_traits>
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
    template <std::size_t N>
    void lit(const std::array<char, N>& text) noexcept {
        std::memcpy(at_, text.data(), N);
        at_ += N;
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

// ---------------------------------------------------------------- fields

// One field of a record, one row of its table: the member's name in JSON,
// whether a reader of the object form requires it, the member, and how its
// value is read, written, measured and cleared (one of the value kinds below).
template <class Record, class Member, class Value>
struct Field {
    using RecordType = Record;

    std::string_view name;
    bool required;
    Member Record::*member;
    Value value;
};

constexpr bool kRequired = true;
constexpr bool kOptional = false;

// A record's fields in declaration order (which is also their JSON order),
// and the record's name in the readers' messages.
template <class... F>
struct Layout {
    using Record = typename std::tuple_element_t<0, std::tuple<F...>>::RecordType;
    static constexpr std::size_t kSize = sizeof...(F);
    static_assert((std::is_same_v<typename F::RecordType, Record> && ...), "all rows are of one record");

    constexpr Layout(std::string_view type, F... f)
        : type_name(type), fields(f...), names{f.name...}, required{f.required...} {}

    std::string_view type_name;  // "struct Vless"
    std::tuple<F...> fields;
    std::array<std::string_view, kSize> names;
    std::array<bool, kSize> required;
};

// The algorithms below take a table as a template argument, so that every
// row's name, member and value kind are constants where they are used.
template <const auto& layout>
using RecordOf = typename std::remove_cvref_t<decltype(layout)>::Record;

template <const auto& layout>
constexpr std::size_t kSizeOf = std::remove_cvref_t<decltype(layout)>::kSize;

template <const auto& layout, std::size_t I>
constexpr const auto& kFieldOf = std::get<I>(layout.fields);

// Calls fn(std::integral_constant<std::size_t, I>) for each row index I in order.
template <const auto& layout, class Fn>
void for_each_row(Fn&& fn) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (fn(std::integral_constant<std::size_t, I>{}), ...);
    }(std::make_index_sequence<kSizeOf<layout>>{});
}

// The text before row I's value: its name as a JSON key, after a comma
// unless it is the first row.
template <const auto& layout, std::size_t I>
constexpr auto kKeyOf = [] {
    constexpr std::string_view name = kFieldOf<layout, I>.name;
    std::array<char, name.size() + (I == 0 ? 3 : 4)> text{};
    std::size_t at = 0;
    if (I != 0) text[at++] = ',';
    text[at++] = '"';
    for (const char c : name) text[at++] = c;
    text[at++] = '"';
    text[at++] = ':';
    return text;
}();

template <class Value, class Member>
concept MayBeLeftOut = requires(const Value& value, const Member& member) { value.left_out(member); };

// Members in table order, a value kind with `left_out` leaving its member
// out when that says so (never the first, which carries no comma).
template <const auto& layout>
void write_fields(Writer& w, const RecordOf<layout>& record) noexcept {
    for_each_row<layout>([&](auto i) {
        constexpr const auto& f = kFieldOf<layout, i>;
        constexpr auto slot = f.member;
        const auto& member = record.*slot;
        if constexpr (MayBeLeftOut<decltype(f.value), std::remove_cvref_t<decltype(member)>>) {
            static_assert(i != 0, "the first member is always written");
            if (f.value.left_out(member)) return;
        }
        w.lit(kKeyOf<layout, i>);
        f.value.write(w, member);
    });
}

template <const auto& layout>
void write_record(Writer& w, const RecordOf<layout>& record) noexcept {
    w.put('{');
    write_fields<layout>(w, record);
    w.put('}');
}

// What the record's values take beyond kRecordRoom.
template <const auto& layout>
std::size_t fields_room(const RecordOf<layout>& record) noexcept {
    std::size_t room = 0;
    for_each_row<layout>([&](auto i) {
        constexpr const auto& f = kFieldOf<layout, i>;
        constexpr auto slot = f.member;
        room += f.value.room(record.*slot);
    });
    return room;
}

template <const auto& layout>
void clear_fields(RecordOf<layout>& record) noexcept {
    for_each_row<layout>([&](auto i) {
        constexpr const auto& f = kFieldOf<layout, i>;
        constexpr auto slot = f.member;
        f.value.clear(record.*slot);
    });
}

// Reads a value into row I's member.
template <const auto& layout, std::size_t I>
Error read_member(RecordOf<layout>& record, const Json& v) {
    constexpr const auto& f = kFieldOf<layout, I>;
    constexpr auto slot = f.member;
    return f.value.read(record.*slot, v);
}

// read_member for each row, by row index.
template <const auto& layout>
constexpr auto kReadersOf = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array{&read_member<layout, I>...};
}(std::make_index_sequence<kSizeOf<layout>>{});

template <const auto& layout>
std::size_t field_index(std::string_view key) {
    return static_cast<std::size_t>(std::find(layout.names.begin(), layout.names.end(), key) - layout.names.begin());
}

// Object form: members in the object's (sorted) order, unknown ones ignored,
// then the first missing required field in declaration order. `skip` names a
// member that belongs to an enclosing reader (the outbound's tag).
template <const auto& layout>
ReadResult<RecordOf<layout>> read_object(const Object& object, std::string_view skip = {}) {
    constexpr std::size_t N = kSizeOf<layout>;
    RecordOf<layout> record{};
    std::bitset<N> seen;
    for (const auto& [key, value] : object) {
        if (!skip.empty() && key == skip) continue;
        std::size_t i = field_index<layout>(key);
        if (i == N) continue;
        if (auto e = kReadersOf<layout>[i](record, value)) return std::unexpected(std::move(*e));
        seen.set(i);
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (layout.required[i] && !seen[i]) return std::unexpected(missing_field(layout.names[i]));
    }
    return record;
}

// Array form: fields by position starting at `first`. Only the first
// `min_count` must be there; the rest read as absent when missing.
template <const auto& layout>
ReadResult<RecordOf<layout>> read_array(const Array& array, std::size_t first, std::size_t min_count,
                                        std::string_view too_many) {
    constexpr std::size_t N = kSizeOf<layout>;
    RecordOf<layout> record{};
    std::size_t available = array.size() - first;
    for (std::size_t i = 0; i < N; ++i) {
        if (i >= available) {
            if (i < min_count) {
                return std::unexpected(invalid_length(i, fmt::format("{} with {} elements", layout.type_name, N)));
            }
            break;
        }
        if (auto e = kReadersOf<layout>[i](record, array[first + i])) return std::unexpected(std::move(*e));
    }
    if (available > N) {
        return std::unexpected(invalid_length(available, too_many.empty() ? fmt::format("{} elements in sequence", N)
                                                                           : std::string(too_many)));
    }
    return record;
}

template <const auto& layout>
ReadResult<RecordOf<layout>> read_record(const Json& v) {
    if (v.is_object()) return read_object<layout>(v.get_ref<const Object&>());
    if (v.is_array()) {
        return read_array<layout>(v.get_ref<const Array&>(), 0, kSizeOf<layout>, "fewer elements in array");
    }
    return std::unexpected(invalid_type(v, layout.type_name));
}

// ---------------------------------------------------------------- values

template <class T>
Error assign(T& slot, ReadResult<T>&& r) {
    if (!r) return std::move(r.error());
    slot = std::move(*r);
    return std::nullopt;
}

std::size_t opt_room(const OptionalText& text) noexcept { return text ? json_string_room(*text) : 4; }

// The value kinds. Each reads a JSON value into its slot, writes the slot,
// says what it may take beyond kRecordRoom and clears it to the default.
struct TextValue {
    static Error read(std::string& slot, const Json& v) { return assign(slot, read_string(v)); }
    static void write(Writer& w, const std::string& text) noexcept { w.string(text); }
    static std::size_t room(const std::string& text) noexcept { return json_string_room(text); }
    static void clear(std::string& text) noexcept { text.clear(); }
};

// Null reads as absent; absent writes as null.
struct OptionalTextValue {
    static Error read(OptionalText& slot, const Json& v) {
        if (v.is_null()) {
            slot.reset();
            return std::nullopt;
        }
        if (!v.is_string()) return invalid_type(v, "a string");
        slot.assign(v.get_ref<const std::string&>());
        return std::nullopt;
    }
    static void write(Writer& w, const OptionalText& text) noexcept { w.opt(text); }
    static std::size_t room(const OptionalText& text) noexcept { return opt_room(text); }
    static void clear(OptionalText& text) noexcept { text.reset(); }
};

struct TextListValue {
    static Error read(std::vector<std::string>& slot, const Json& v) { return assign(slot, read_string_list(v)); }
    static void write(Writer& w, const std::vector<std::string>& list) noexcept {
        w.put('[');
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i) w.put(',');
            w.string(list[i]);
        }
        w.put(']');
    }
    static std::size_t room(const std::vector<std::string>& list) noexcept {
        std::size_t room = 0;
        for (const auto& a : list) room += json_string_room(a) + 1;
        return room;
    }
    static void clear(std::vector<std::string>& list) noexcept { list.clear(); }
};

template <class T, ReadResult<T> (*Read)(const Json&)>
struct NumberValue {
    static Error read(T& slot, const Json& v) { return assign(slot, Read(v)); }
    static void write(Writer& w, T n) noexcept { w.number(n); }
    static std::size_t room(T) noexcept { return 0; }
    static void clear(T& n) noexcept { n = 0; }
};

struct FlagValue {
    static Error read(bool& slot, const Json& v) { return assign(slot, read_bool(v)); }
    static void write(Writer& w, bool flag) noexcept {
        if (flag) {
            w.lit("true");
        } else {
            w.lit("false");
        }
    }
    static std::size_t room(bool) noexcept { return 0; }
    static void clear(bool& flag) noexcept { flag = false; }
};

struct PairValue {
    static Error read(U32Pair& slot, const Json& v) { return assign(slot, read_u32_pair(v)); }
    static void write(Writer& w, const U32Pair& p) noexcept { w.pair(p); }
    static std::size_t room(const U32Pair&) noexcept { return 0; }
    static void clear(U32Pair& p) noexcept { p = {}; }
};

// A transport or security: written as its text; read from the text itself,
// or a one-member object whose key is the text and whose value is null.
template <class Enum, std::size_t N>
struct EnumValue {
    const std::array<std::string_view, N>* texts;

    Error read(Enum& slot, const Json& v) const {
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
            if (*text == (*texts)[i]) {
                slot = static_cast<Enum>(i);
                return std::nullopt;
            }
        }
        return unknown_variant(*text, *texts);
    }
    // The texts need no escaping.
    void write(Writer& w, Enum e) const noexcept {
        w.put('"');
        w.raw((*texts)[static_cast<std::size_t>(e)]);
        w.put('"');
    }
    static std::size_t room(Enum) noexcept { return 0; }
    static void clear(Enum& e) noexcept { e = Enum{}; }
};

// The outbound: tagged with its kind (below).
struct OutboundValue {
    static Error read(ProxyOutbound& slot, const Json& v);
    static void write(Writer& w, const ProxyOutbound& outbound) noexcept;
    static std::size_t room(const ProxyOutbound& outbound) noexcept;
    // Keeps the kind: an empty record of it.
    static void clear(ProxyOutbound& outbound) noexcept;
};

// Any JSON value, kept as its text; left out when absent, null reads as absent.
struct RawJsonValue {
    static Error read(OptionalJson& slot, const Json& v) {
        if (v.is_null()) {
            slot.reset();
        } else {
            slot = v;
        }
        return std::nullopt;
    }
    static void write(Writer& w, const OptionalJson& json) noexcept { w.raw((*json).text()); }
    static std::size_t room(const OptionalJson& json) noexcept { return json ? (*json).text().size() : 0; }
    static void clear(OptionalJson& json) noexcept { json.reset(); }
    static bool left_out(const OptionalJson& json) noexcept { return !json; }
};

// A nested record with a table of its own; left out when absent, null reads
// as absent.
template <const auto& layout>
struct RecordValue {
    using Record = RecordOf<layout>;

    static Error read(OptionalBox<Record>& slot, const Json& v) {
        if (v.is_null()) {
            slot.reset();
            return std::nullopt;
        }
        auto r = read_record<layout>(v);
        if (!r) return std::move(r.error());
        slot.emplace(std::move(*r));
        return std::nullopt;
    }
    static void write(Writer& w, const OptionalBox<Record>& box) noexcept { write_record<layout>(w, *box); }
    static std::size_t room(const OptionalBox<Record>& box) noexcept {
        return box ? kRecordRoom + fields_room<layout>(*box) : 0;
    }
    static void clear(OptionalBox<Record>& box) noexcept { box.reset(); }
    static bool left_out(const OptionalBox<Record>& box) noexcept { return !box; }
};

constexpr TextValue kText{};
constexpr OptionalTextValue kOptionalText{};
constexpr TextListValue kTextList{};
constexpr NumberValue<std::uint16_t, read_u16> kU16{};
constexpr NumberValue<std::uint32_t, read_u32> kU32{};
constexpr FlagValue kFlag{};
constexpr PairValue kPair{};
constexpr EnumValue<Transport, 5> kTransport{&kTransportTexts};
constexpr EnumValue<Security, 3> kSecurity{&kSecurityTexts};

// ---------------------------------------------------------------- the tables

constexpr Layout kVless{
    "struct Vless",
    Field{"server", kRequired, &Vless::server, kText},
    Field{"port", kRequired, &Vless::port, kU16},
    Field{"uuid", kRequired, &Vless::uuid, kText},
    Field{"flow", kOptional, &Vless::flow, kOptionalText},
    Field{"transport", kRequired, &Vless::transport, kTransport},
    Field{"tls", kRequired, &Vless::tls, kSecurity},
    Field{"sni", kOptional, &Vless::sni, kOptionalText},
    Field{"fingerprint", kOptional, &Vless::fingerprint, kOptionalText},
    Field{"alpn", kRequired, &Vless::alpn, kTextList},
    Field{"insecure", kRequired, &Vless::insecure, kFlag},
    Field{"public_key", kOptional, &Vless::public_key, kOptionalText},
    Field{"short_id", kOptional, &Vless::short_id, kOptionalText},
    Field{"path", kOptional, &Vless::path, kOptionalText},
    Field{"host", kOptional, &Vless::host, kOptionalText},
    Field{"service_name", kOptional, &Vless::service_name, kOptionalText},
};

constexpr Layout kHysteria2{
    "struct Hysteria2",
    Field{"server", kRequired, &Hysteria2::server, kText},
    Field{"port", kRequired, &Hysteria2::port, kU16},
    Field{"password", kRequired, &Hysteria2::password, kText},
    Field{"sni", kOptional, &Hysteria2::sni, kOptionalText},
    Field{"insecure", kRequired, &Hysteria2::insecure, kFlag},
    Field{"obfs_password", kOptional, &Hysteria2::obfs_password, kOptionalText},
};

constexpr Layout kNoises{
    "struct NoisesConfig",
    Field{"noise_type", kRequired, &NoisesConfig::noise_type, kText},
    Field{"delay", kRequired, &NoisesConfig::delay, kPair},
    Field{"packet", kRequired, &NoisesConfig::packet, kPair},
    Field{"count", kRequired, &NoisesConfig::count, kU32},
};

constexpr Layout kFragment{
    "struct FragmentConfig",
    Field{"mode", kRequired, &FragmentConfig::mode, kText},
    Field{"interval", kRequired, &FragmentConfig::interval, kU32},
    Field{"length", kRequired, &FragmentConfig::length, kPair},
    Field{"packets", kRequired, &FragmentConfig::packets, kText},
};

constexpr Layout kProfile{
    "struct Profile",
    Field{"name", kRequired, &Profile::name, kText},
    Field{"outbound", kRequired, &Profile::outbound, OutboundValue{}},
    Field{"raw_xray", kOptional, &Profile::raw_xray, RawJsonValue{}},
    Field{"noises", kOptional, &Profile::noises, RecordValue<kNoises>{}},
    Field{"fragment", kOptional, &Profile::fragment, RecordValue<kFragment>{}},
};

// ---------------------------------------------------------------- the outbound

// The tag's texts, by the variant's index.
constexpr std::array<std::string_view, 2> kOutboundKinds = {"vless", "hysteria2"};
static_assert(kOutboundKinds.size() == std::variant_size_v<ProxyOutbound>);

template <const auto& layout>
struct TableTag {};

// Calls fn with the outbound's record and the TableTag of its table.
template <class Outbound, class Fn>
decltype(auto) visit_outbound(Outbound& outbound, Fn&& fn) {
    if (auto* v = std::get_if<Vless>(&outbound)) return fn(*v, TableTag<kVless>{});
    return fn(std::get<Hysteria2>(outbound), TableTag<kHysteria2>{});
}

// Reads the record of the kind at `index` with read(TableTag of its table).
template <class Read>
ReadResult<ProxyOutbound> read_kind_record(std::size_t index, Read&& read) {
    auto wrap = [](auto&& r) -> ReadResult<ProxyOutbound> {
        if (!r) return std::unexpected(std::move(r.error()));
        return ProxyOutbound{std::move(*r)};
    };
    if (index == 0) return wrap(read(TableTag<kVless>{}));
    return wrap(read(TableTag<kHysteria2>{}));
}

ReadResult<std::size_t> read_kind(const Json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "variant identifier"));
    const auto& s = v.get_ref<const std::string&>();
    for (std::size_t i = 0; i < kOutboundKinds.size(); ++i) {
        if (s == kOutboundKinds[i]) return i;
    }
    return std::unexpected(unknown_variant(s, kOutboundKinds));
}

ReadResult<ProxyOutbound> read_outbound(const Json& v) {
    if (v.is_object()) {
        const auto& obj = v.get_ref<const Object&>();
        auto tag = obj.find("kind");
        if (tag == obj.end()) return std::unexpected(missing_field("kind"));
        auto kind = read_kind(tag->second);
        if (!kind) return std::unexpected(std::move(kind.error()));
        return read_kind_record(
            *kind, [&]<const auto& layout>(TableTag<layout>) { return read_object<layout>(obj, "kind"); });
    }
    if (v.is_array()) {
        const auto& arr = v.get_ref<const Array&>();
        if (arr.empty()) return std::unexpected(missing_field("kind"));
        auto kind = read_kind(arr[0]);
        if (!kind) return std::unexpected(std::move(kind.error()));
        return read_kind_record(*kind, [&]<const auto& layout>(TableTag<layout>) {
            return read_array<layout>(arr, 1, kSizeOf<layout>, {});
        });
    }
    return std::unexpected(invalid_type(v, "internally tagged enum ProxyOutbound"));
}

Error OutboundValue::read(ProxyOutbound& slot, const Json& v) { return assign(slot, read_outbound(v)); }

// "kind" first, then every field of the record.
void OutboundValue::write(Writer& w, const ProxyOutbound& outbound) noexcept {
    visit_outbound(outbound, [&]<const auto& layout>(const auto& record, TableTag<layout>) {
        w.lit("{\"kind\":\"");
        w.raw(kOutboundKinds[outbound.index()]);
        w.lit("\",");
        write_fields<layout>(w, record);
        w.put('}');
    });
}

std::size_t OutboundValue::room(const ProxyOutbound& outbound) noexcept {
    return visit_outbound(outbound, [&]<const auto& layout>(const auto& record, TableTag<layout>) {
        return kRecordRoom + fields_room<layout>(record);
    });
}

void OutboundValue::clear(ProxyOutbound& outbound) noexcept {
    visit_outbound(outbound, [&]<const auto& layout>(auto& record, TableTag<layout>) { clear_fields<layout>(record); });
}

}  // namespace

void clear_profile(Profile& profile) noexcept { clear_fields<kProfile>(profile); }

std::string_view transport_text(Transport t) { return kTransportTexts[static_cast<std::size_t>(t)]; }
std::string_view security_text(Security s) { return kSecurityTexts[static_cast<std::size_t>(s)]; }

void outbound_to_json(const ProxyOutbound& outbound, std::string& out) {
    append_written(out, OutboundValue::room(outbound), [&](Writer& w) { OutboundValue::write(w, outbound); });
}

std::size_t profile_json_room(const Profile& profile) noexcept { return kRecordRoom + fields_room<kProfile>(profile); }

char* write_profile_json(const Profile& profile, char* to) noexcept {
    Writer w(to);
    write_record<kProfile>(w, profile);
    return w.end();
}

void profile_to_json(const Profile& profile, std::string& out) {
    append_written(out, profile_json_room(profile), [&](Writer& w) { write_record<kProfile>(w, profile); });
}

std::string profile_to_json(const Profile& profile) {
    std::string out;
    profile_to_json(profile, out);
    out.shrink_to_fit();
    return out;
}

ReadResult<Profile> profile_from_json(const Json& value) {
    if (value.is_object()) return read_object<kProfile>(value.get_ref<const Object&>());
    if (value.is_array()) return read_array<kProfile>(value.get_ref<const Array&>(), 0, 2, "fewer elements in array");
    return std::unexpected(invalid_type(value, kProfile.type_name));
}

}  // namespace tesmir::core
