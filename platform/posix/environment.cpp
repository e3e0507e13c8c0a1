/*
 * Reads and changes the process environment through getenv, setenv and unsetenv, turning each view
 * into a NUL-terminated string first.
 */
#include "platform/environment.hpp"

#include <cstdlib>

namespace tesmir::platform {

std::optional<std::string> environment_variable(std::string_view name) {
    // The getenv result is copied at once, because a later set or unset may invalidate the
    // pointer.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

bool set_environment_variable(std::string_view name, std::string_view value) {
    // An overwrite flag of 1 replaces any existing value.
    return ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) == 0;
}

bool unset_environment_variable(std::string_view name) { return ::unsetenv(std::string(name).c_str()) == 0; }

}  // namespace tesmir::platform
