// Reading a command's JSON arguments, with the window shell's error forms.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/profile.hpp"

namespace tesmir::app {

// "invalid args `{key}` for command `{command}`: {detail}".
[[nodiscard]] std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);

// "command {command} missing required key {key}".
[[nodiscard]] std::string missing_required_key(std::string_view command, std::string_view key);

// The member `key` of the argument object, or nullptr when it is missing.
[[nodiscard]] const core::Json* find_arg(const core::Json& args, std::string_view key);

// A required text argument: missing gives "invalid args `{key}` for command
// `{command}`: command {command} missing required key {key}"; a value that
// is not a string gives the reader's message in the same form.
[[nodiscard]] std::expected<std::string, std::string> string_arg(const core::Json& args, std::string_view command,
                                                                 std::string_view key);

// The same, as a view of the argument itself: a large text (a subscription
// body) is never copied. Valid while `args` is.
[[nodiscard]] std::expected<std::string_view, std::string> string_view_arg(const core::Json& args, std::string_view command,
                                                                           std::string_view key);

// An optional text argument: missing and null both mean absent.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_string_arg(const core::Json& args,
                                                                                         std::string_view command,
                                                                                         std::string_view key);

// The required argument `profile`: a Profile, with the reader's message in
// the same form when it is not one.
[[nodiscard]] std::expected<core::Profile, std::string> profile_arg(const core::Json& args, std::string_view command);

}  // namespace tesmir::app
