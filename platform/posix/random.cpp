/*
 * Fills the buffer from the kernel through getrandom, looping because a call may return fewer
 * bytes than asked or be interrupted by a signal.
 */
#include "platform/random.hpp"

#include <cerrno>
#include <sys/random.h>

namespace tesmir::platform {

std::expected<void, OsError> fill_random(std::span<unsigned char> raw) {
    std::size_t filled = 0;
    while (filled < raw.size()) {
        ssize_t n = ::getrandom(raw.data() + filled, raw.size() - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(last_os_error());
        filled += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace tesmir::platform
