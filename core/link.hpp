// Share links: vless://, hysteria2:// and hy2:// into profiles.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/core_error.hpp"
#include "core/profile.hpp"

namespace tesmir::core {

[[nodiscard]] std::expected<Profile, CoreError> parse_link(std::string_view link);

// parse_link with the error dropped: the per-line step of subscription import.
[[nodiscard]] std::optional<Profile> parse_link_ok(std::string_view link);

// parse_link_ok into a default-constructed profile (or one clear_profile
// left), for callers that keep their profiles in place; false when the link
// is refused, and then `out` holds no meaningful profile.
[[nodiscard]] bool parse_link_into(std::string_view link, Profile& out);

// Exactly "1" or "true".
[[nodiscard]] bool is_true(std::string_view text);

}  // namespace tesmir::core
