// Strict Base64: each mode accepts only the canonical text of some bytes (so
// no two texts decode alike), and accepts every such text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base64.hpp"
#include "fuzz_check.hpp"

namespace {

using tesmir::core::Base64Alphabet;
using tesmir::core::Base64Padding;

// Reference encoder written apart from the library, so a decoder fault cannot hide behind a
// matching encoder fault. It emits four symbols for each three bytes, and two or three symbols for
// a trailing one or two bytes, with '=' padding only in the required mode.
std::string encode(std::string_view bytes, Base64Alphabet alphabet, Base64Padding padding) {
    const char* symbols = alphabet == Base64Alphabet::standard
                              ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                              : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Each full group packs three bytes into 24 bits, read as four 6-bit indices from the top; for
    // example "Man" gives 0x4D616E, whose indices 19, 22, 5, 46 give "TWFu".
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                                static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                                static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += symbols[(v >> shift) & 0x3F];
    }
    // rest is 0, 1 or 2. One leftover byte gives two symbols plus "==", and two give three symbols
    // plus "=". The missing byte's bits stay zero, so the last symbol's low bits are zero, as the
    // canonical text requires.
    const std::size_t rest = bytes.size() - i;
    if (rest != 0) {
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += symbols[(v >> 18) & 0x3F];
        out += symbols[(v >> 12) & 0x3F];
        if (rest == 2) out += symbols[(v >> 6) & 0x3F];
        if (padding == Base64Padding::required) out.append(3 - rest, '=');
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = tesmir::fuzz::as_text(data, size);
    for (auto alphabet : {Base64Alphabet::standard, Base64Alphabet::url_safe}) {
        for (auto padding : {Base64Padding::required, Base64Padding::forbidden}) {
            // Any text the decoder accepts must re-encode to exactly itself; otherwise two texts
            // would decode to the same bytes.
            if (auto decoded = tesmir::core::base64_decode(text, alphabet, padding)) {
                FUZZ_EXPECT(encode(*decoded, alphabet, padding) == text, encode(*decoded, alphabet, padding));
            }
            // The input taken as bytes: its encoding decodes back to it.
            const std::string encoded = encode(text, alphabet, padding);
            // Every byte string's canonical text must be accepted and must give the same bytes
            // back.
            auto back = tesmir::core::base64_decode(encoded, alphabet, padding);
            FUZZ_EXPECT(back && *back == text, encoded);
        }
    }
    return 0;
}
