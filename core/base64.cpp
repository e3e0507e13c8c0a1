#include "core/base64.hpp"

#include <array>
#include <cstdint>

namespace tesmir::core {
namespace {

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table(char c62, char c63) {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) v = kInvalid;
    for (int i = 0; i < 26; ++i) {
        table[static_cast<unsigned char>('A' + i)] = static_cast<std::uint8_t>(i);
        table[static_cast<unsigned char>('a' + i)] = static_cast<std::uint8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) table[static_cast<unsigned char>('0' + i)] = static_cast<std::uint8_t>(52 + i);
    table[static_cast<unsigned char>(c62)] = 62;
    table[static_cast<unsigned char>(c63)] = 63;
    return table;
}

constexpr auto kStandard = make_table('+', '/');
constexpr auto kUrlSafe = make_table('-', '_');

}  // namespace

std::optional<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet, Base64Padding padding) {
    const auto& table = alphabet == Base64Alphabet::standard ? kStandard : kUrlSafe;

    std::size_t data_len = text.size();
    if (padding == Base64Padding::required) {
        if (data_len % 4 != 0) return std::nullopt;
        // At most two "=", and only as the last characters; whether that many
        // are needed follows from the remaining length below.
        std::size_t pad = 0;
        while (pad < 2 && data_len > 0 && text[data_len - 1] == '=') {
            --data_len;
            ++pad;
        }
    }
    // One symbol alone carries six bits, not a byte: no encoder writes it.
    const std::size_t tail = data_len % 4;
    if (tail == 1) return std::nullopt;
    if (padding == Base64Padding::required && tail != 0 && tail + (text.size() - data_len) != 4) return std::nullopt;

    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    std::string out;
    out.resize(data_len / 4 * 3 + (tail == 0 ? 0 : tail - 1));
    auto* o = reinterpret_cast<unsigned char*>(out.data());

    const std::size_t full = data_len - tail;
    for (std::size_t i = 0; i < full; i += 4) {
        const std::uint32_t a = table[in[i]];
        const std::uint32_t b = table[in[i + 1]];
        const std::uint32_t c = table[in[i + 2]];
        const std::uint32_t d = table[in[i + 3]];
        if ((a | b | c | d) & 0x80U) return std::nullopt;
        const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        o[0] = static_cast<unsigned char>(v >> 16);
        o[1] = static_cast<unsigned char>(v >> 8);
        o[2] = static_cast<unsigned char>(v);
        o += 3;
    }
    if (tail != 0) {
        const std::uint32_t a = table[in[full]];
        const std::uint32_t b = table[in[full + 1]];
        const std::uint32_t c = tail == 3 ? table[in[full + 2]] : 0;
        if ((a | b | c) & 0x80U) return std::nullopt;
        const std::uint32_t v = (a << 18) | (b << 12) | (c << 6);
        // The bits past the last whole byte must be zero, or two texts would
        // decode to the same bytes.
        if (tail == 2 ? (v & 0xFFFFU) != 0 : (v & 0xFFU) != 0) return std::nullopt;
        o[0] = static_cast<unsigned char>(v >> 16);
        if (tail == 3) o[1] = static_cast<unsigned char>(v >> 8);
    }
    return out;
}

}  // namespace tesmir::core
