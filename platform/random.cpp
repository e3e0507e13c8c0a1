/*
 * Turns bytes from the system's random source into lower-case hexadecimal, two digits per byte, so
 * the text is twice as long as `bytes`.
 */
#include "platform/random.hpp"

#include <vector>

namespace tesmir::platform {

std::expected<std::string, OsError> random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (auto filled = fill_random(raw); !filled) return std::unexpected(filled.error());
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes * 2);
    for (unsigned char b : raw) {
        // High four bits first: a byte 0xa7 gives "a" and then "7".
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

}  // namespace tesmir::platform
