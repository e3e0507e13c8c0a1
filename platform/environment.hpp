// The process environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tesmir::platform {

// The value of `name`, nothing when it is not set. POSIX: the bytes as they
// are (the caller decides whether they are text); Windows: the UTF-16 value
// as UTF-8, nothing when it is not valid Unicode (a lone surrogate).
[[nodiscard]] std::optional<std::string> environment_variable(std::string_view name);

// Sets or removes a variable for this process and the children it starts
// afterwards. False when the system refuses (a name with "=").
bool set_environment_variable(std::string_view name, std::string_view value);
bool unset_environment_variable(std::string_view name);

}  // namespace tesmir::platform
