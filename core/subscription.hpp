// Subscription bodies: Xray JSON, a Clash document with a "proxies:" section,
// Base64 of a list of share links, or the plain list. The import never fails:
// whatever cannot be read is skipped.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/profile.hpp"

namespace tesmir::core {

// One list item of a Clash "proxies:" section as flat key/value texts; a key
// given twice keeps its last value.
using ClashEntry = std::map<std::string, std::string, std::less<>>;

// The profiles a body lists, in order; empty when it lists none.
[[nodiscard]] std::vector<Profile> parse_subscription(std::string_view body);

// A vless, hysteria2 or hy2 entry into a profile, or nothing.
[[nodiscard]] std::optional<Profile> profile_from_clash_entry(const ClashEntry& entry);

}  // namespace tesmir::core
