#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

namespace tesmir::platform {

std::string system_message(int code) {
    char buffer[256];
    // The GNU strerror_r: returns the message, which may or may not be in buffer.
    std::string_view message = ::strerror_r(code, buffer, sizeof buffer);
    while (!message.empty() && (message.back() == ' ' || message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '\t')) {
        message.remove_suffix(1);
    }
    return std::string(message);
}

std::string OsError::text() const { return fmt::format("{} (os error {})", system_message(code), code); }

OsError last_os_error() noexcept { return OsError{errno}; }

}  // namespace tesmir::platform
