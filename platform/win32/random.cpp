#include "platform/random.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <vector>

namespace tesmir::platform {

std::expected<std::string, OsError> random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (!raw.empty()) {
        NTSTATUS status = ::BCryptGenRandom(nullptr, raw.data(), static_cast<ULONG>(raw.size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) return std::unexpected(OsError{ERROR_INTERNAL_ERROR});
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
