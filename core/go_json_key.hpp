// How Xray's configuration loader, Go's encoding/json, tells which field an
// object's key names: the exact name first, else the name without regard to
// letter case under Unicode simple case folding. So "LOG" and "Log" name the
// field log, "\u017ftats" (a long s) names stats and "\u212Aey" (the Kelvin
// sign) names key. What Xray would read has to be judged by these rules,
// never by the key's spelling.
#pragma once

#include <string_view>

namespace tesmir::core {

// Whether Go's decoder reads `key` as the field named `field`. `field` must
// be ASCII (every field name of Xray's configuration is). A key that is not
// valid UTF-8 decodes to U+FFFD there, which names no such field.
[[nodiscard]] bool go_json_key_names(std::string_view key, std::string_view field);

}  // namespace tesmir::core
