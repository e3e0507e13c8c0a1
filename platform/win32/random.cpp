/*
 * Fills the caller's byte span from the system-preferred random generator; an empty span succeeds
 * without any call.
 */
#include "platform/random.hpp"

#include <windows.h>

#include <bcrypt.h>

namespace tesmir::platform {

std::expected<void, OsError> fill_random(std::span<unsigned char> raw) {
    if (!raw.empty()) {
        NTSTATUS status = ::BCryptGenRandom(nullptr, raw.data(), static_cast<ULONG>(raw.size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        // Any negative status becomes one fixed error code.
        if (status < 0) return std::unexpected(OsError{ERROR_INTERNAL_ERROR});
    }
    return {};
}

}  // namespace tesmir::platform
