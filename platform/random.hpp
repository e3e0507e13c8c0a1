// Secrets made from the system's random source.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "platform/os_error.hpp"

namespace tesmir::platform {

// Fills `out` from the system's source.
[[nodiscard]] std::expected<void, OsError> fill_random(std::span<unsigned char> out);

// `bytes` random bytes from the system's source, as lower-case hexadecimal.
[[nodiscard]] std::expected<std::string, OsError> random_hex(std::size_t bytes);

}  // namespace tesmir::platform
