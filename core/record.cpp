/*
 * Turns parsed JSON values into typed results and builds the error texts they fail with. Each
 * read_ function checks the JSON type first and, on a mismatch, returns invalid_type, which names
 * the found value through describe_value. Integers go through read_unsigned, which also checks the
 * range of the target type. The composite readers call the scalar ones on each element and pass
 * the first error on unchanged. The message helpers only format text and keep no state.
 */
#include "core/record.hpp"

#include <charconv>
#include <fmt/format.h>
#include <limits>

#include "core/result.hpp"

namespace tesmir::core {
namespace {

// A text the way a debug print shows it: quoted, with quotes, backslashes and
// control characters escaped.
void append_debug_quoted(std::string& out, std::string_view text) {
    out += '"';
    // Iterating as unsigned char keeps bytes of 0x80 and above from comparing as negative, so they
    // pass through unchanged instead of being escaped.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// Shortest round-trip digits in plain decimal notation, with ".0" added to a
// whole number so it still reads as fractional.
std::string float_text(double d) {
    char buf[512];
    // The fixed form of any double fits in 512 bytes; if to_chars still fails, fmt's default
    // formatting is used instead.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string s = ec == std::errc{} ? std::string(buf, end) : fmt::format("{}", d);
    // "443" becomes "443.0". The 'n' in the set keeps "inf" and "nan" from gaining ".0", and 'e'
    // or 'E' can only come from the fmt fallback.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

std::string integer_text(const Json& v) {
    // Unsigned values are read as uint64 so that those above the int64 maximum keep their value.
    return v.is_number_unsigned() ? std::to_string(v.get<std::uint64_t>()) : std::to_string(v.get<std::int64_t>());
}

template <class T>
ReadResult<T> read_unsigned(const Json& value, std::string_view what) {
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        // For read_u16 on 70000 the check fails, giving "invalid value: integer `70000`, expected
        // u16".
        if (n <= std::numeric_limits<T>::max()) return static_cast<T>(n);
        return std::unexpected(invalid_value(describe_value(value), what));
    }
    // Negative numbers arrive here; -1 fails the n >= 0 test and gets an invalid value error. A
    // float such as 5.0 is neither kind of integer and gets an invalid type error.
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n >= 0 && static_cast<std::uint64_t>(n) <= std::numeric_limits<T>::max()) return static_cast<T>(n);
        return std::unexpected(invalid_value(describe_value(value), what));
    }
    return std::unexpected(invalid_type(value, what));
}

}  // namespace

std::string describe_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + integer_text(value) + "`";
        case Json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
        case Json::value_t::string: {
            std::string out = "string ";
            append_debug_quoted(out, value.get_ref<const std::string&>());
            return out;
        }
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        // A discarded value leaves the switch and is named "unit value".
        case Json::value_t::discarded: break;
    }
    return "unit value";
}

std::string expected_one_of(std::span<const std::string_view> allowed) {
    std::string out;
    // Exactly two names get "or" and no prefix. One name gives just "`a`", and an empty span gives
    // an empty string.
    if (allowed.size() == 2) {
        out = fmt::format("`{}` or `{}`", allowed[0], allowed[1]);
        return out;
    }
    if (allowed.size() > 2) out = "one of ";
    bool first = true;
    for (auto a : allowed) {
        if (!first) out += ", ";
        first = false;
        out += fmt::format("`{}`", a);
    }
    return out;
}

std::string expected_one_of(std::initializer_list<std::string_view> allowed) {
    return expected_one_of(std::span(allowed.begin(), allowed.size()));
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }
std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

std::string invalid_type(const Json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_value(found), expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t found, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", found, expected);
}

std::string unknown_variant(std::string_view found, std::span<const std::string_view> allowed) {
    return fmt::format("unknown variant `{}`, expected {}", found, expected_one_of(allowed));
}

std::string unknown_variant(std::string_view found, std::initializer_list<std::string_view> allowed) {
    return unknown_variant(found, std::span(allowed.begin(), allowed.size()));
}

ReadResult<std::string> read_string(const Json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

ReadResult<bool> read_bool(const Json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

ReadResult<std::uint16_t> read_u16(const Json& value) { return read_unsigned<std::uint16_t>(value, "u16"); }
ReadResult<std::uint32_t> read_u32(const Json& value) { return read_unsigned<std::uint32_t>(value, "u32"); }

ReadResult<std::optional<std::string>> read_optional_string(const Json* value) {
    // A missing member and JSON null both give an empty optional; any other non-string fails just
    // as read_string does.
    if (value == nullptr || value->is_null()) return std::optional<std::string>{};
    auto s = read_string(*value);
    TESMIR_RETURN_IF_ERROR(s);
    return std::optional<std::string>{std::move(*s)};
}

ReadResult<std::vector<std::string>> read_string_list(const Json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<std::string> out;
    // The first element that is not a string ends the read, and the error names only that element,
    // not its index.
    out.reserve(value.size());
    for (const auto& item : value) {
        auto s = read_string(item);
        TESMIR_RETURN_IF_ERROR(s);
        out.push_back(std::move(*s));
    }
    return out;
}

ReadResult<std::pair<std::uint32_t, std::uint32_t>> read_u32_pair(const Json& value) {
    constexpr std::string_view kTuple = "a tuple of size 2";
    if (!value.is_array()) return std::unexpected(invalid_type(value, kTuple));
    std::uint32_t parts[2] = {0, 0};
    for (std::size_t i = 0; i < 2; ++i) {
        // A short array reports how many elements were found, so [7] gives "invalid length 1,
        // expected a tuple of size 2".
        if (i >= value.size()) return std::unexpected(invalid_length(i, kTuple));
        auto n = read_u32(value[i]);
        TESMIR_RETURN_IF_ERROR(n);
        parts[i] = *n;
    }
    // Both elements are read before this check, so [1,"x",3] reports the type of "x". [1,2,3]
    // gives "invalid length 3, expected fewer elements in array".
    if (value.size() > 2) return std::unexpected(invalid_length(value.size(), "fewer elements in array"));
    return std::pair{parts[0], parts[1]};
}

}  // namespace tesmir::core
