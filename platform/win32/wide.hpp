// UTF-8 inside, UTF-16 at the Windows boundary: explicit conversions, never
// byte by byte and never through the ANSI code page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tesmir::platform {

// Invalid UTF-8 becomes U+FFFD (an argument or a path is still made).
[[nodiscard]] std::wstring to_wide(std::string_view text);

// Nothing when the UTF-16 is not valid (a lone surrogate).
[[nodiscard]] std::optional<std::string> from_wide_strict(std::wstring_view text);

// Lone surrogates become U+FFFD (for messages, where something must show).
[[nodiscard]] std::string from_wide(std::wstring_view text);

}  // namespace tesmir::platform
