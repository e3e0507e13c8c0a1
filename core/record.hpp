// Reading typed records out of parsed JSON values, with the messages every
// reader of the system gives: the profile reader, the command arguments and
// the service protocol all report through these.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace tesmir::core {

template <class T>
using ReadResult = std::expected<T, std::string>;

// How a found value is named in a message: "null", "boolean `true`",
// "integer `5`", "floating point `443.0`", "string \"x\"", "sequence", "map".
[[nodiscard]] std::string describe_value(const Json& value);

// "`a` or `b`" for two texts, "one of `a`, `b`, `c`" for more, "`a`" for one.
[[nodiscard]] std::string expected_one_of(std::span<const std::string_view> allowed);
[[nodiscard]] std::string expected_one_of(std::initializer_list<std::string_view> allowed);

[[nodiscard]] std::string missing_field(std::string_view name);
[[nodiscard]] std::string duplicate_field(std::string_view name);
[[nodiscard]] std::string invalid_type(const Json& found, std::string_view expected);
[[nodiscard]] std::string invalid_value(std::string_view found, std::string_view expected);
[[nodiscard]] std::string invalid_length(std::size_t found, std::string_view expected);
[[nodiscard]] std::string unknown_variant(std::string_view found, std::span<const std::string_view> allowed);
[[nodiscard]] std::string unknown_variant(std::string_view found, std::initializer_list<std::string_view> allowed);

// Scalars. A wrong JSON type gives "invalid type: {found}, expected {what}";
// an integer out of range "invalid value: integer `{n}`, expected u16/u32".
[[nodiscard]] ReadResult<std::string> read_string(const Json& value);
[[nodiscard]] ReadResult<bool> read_bool(const Json& value);
[[nodiscard]] ReadResult<std::uint16_t> read_u16(const Json& value);
[[nodiscard]] ReadResult<std::uint32_t> read_u32(const Json& value);
// Null (or a missing member, passed as nullptr) is absent.
[[nodiscard]] ReadResult<std::optional<std::string>> read_optional_string(const Json* value);
// An array of strings ("a sequence").
[[nodiscard]] ReadResult<std::vector<std::string>> read_string_list(const Json& value);
// An array of exactly two u32 ("a tuple of size 2").
[[nodiscard]] ReadResult<std::pair<std::uint32_t, std::uint32_t>> read_u32_pair(const Json& value);

}  // namespace tesmir::core
