#include "platform/random.hpp"

#include <cerrno>
#include <sys/random.h>
#include <vector>

namespace tesmir::platform {

std::expected<std::string, OsError> random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    std::size_t filled = 0;
    while (filled < raw.size()) {
        ssize_t n = ::getrandom(raw.data() + filled, raw.size() - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(last_os_error());
        filled += static_cast<std::size_t>(n);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes * 2);
    for (unsigned char b : raw) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

}  // namespace tesmir::platform
