#include "core/base64.hpp"

#include <array>
#include <cstdint>

#include "core/text.hpp"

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

constexpr bool is_ascii_white_space(unsigned char c) { return (c >= '\t' && c <= '\r') || c == ' '; }

constexpr bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the non-ASCII White_Space character at p, or 0. All of them are
// two or three bytes long, with the lead bytes C2 or E1 to E3.
std::size_t multibyte_space_at(const unsigned char* p, std::size_t n) {
    char32_t c = 0;
    std::size_t len = 0;
    if (p[0] == 0xC2 && n >= 2 && is_continuation(p[1])) {
        c = static_cast<char32_t>(((p[0] & 0x1F) << 6) | (p[1] & 0x3F));
        len = 2;
    } else if (p[0] >= 0xE1 && p[0] <= 0xE3 && n >= 3 && is_continuation(p[1]) && is_continuation(p[2])) {
        c = static_cast<char32_t>(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
        len = 3;
    }
    return len != 0 && is_unicode_white_space(c) ? len : 0;
}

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

std::optional<std::string> base64_decode_ignoring_white_space(std::string_view text, Base64Alphabet alphabet,
                                                             Base64Padding padding) {
    const auto& table = alphabet == Base64Alphabet::standard ? kStandard : kUrlSafe;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::string out;
    bool valid = true;
    out.resize_and_overwrite(n / 4 * 3 + 3, [&](char* buffer, std::size_t) -> std::size_t {
        auto* o = reinterpret_cast<unsigned char*>(buffer);
        std::uint32_t acc = 0;  // the symbols of the open group
        int symbols = 0;        // how many, 0 to 3
        int pads = 0;           // '=' seen so far; only more '=' and white space may follow one
        std::size_t i = 0;
        while (i < n) {
            // Whole groups of four symbols, as wrapped lines are made of.
            if (symbols == 0 && pads == 0) {
                while (n - i >= 4) {
                    const std::uint32_t a = table[in[i]];
                    const std::uint32_t b = table[in[i + 1]];
                    const std::uint32_t c = table[in[i + 2]];
                    const std::uint32_t d = table[in[i + 3]];
                    if ((a | b | c | d) & 0x80U) break;
                    const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
                    o[0] = static_cast<unsigned char>(v >> 16);
                    o[1] = static_cast<unsigned char>(v >> 8);
                    o[2] = static_cast<unsigned char>(v);
                    o += 3;
                    i += 4;
                }
                if (i == n) break;
            }
            const unsigned char c = in[i];
            if (const std::uint32_t v = table[c]; v != kInvalid) {
                if (pads != 0) return valid = false, 0;
                acc = (acc << 6) | v;
                if (++symbols == 4) {
                    o[0] = static_cast<unsigned char>(acc >> 16);
                    o[1] = static_cast<unsigned char>(acc >> 8);
                    o[2] = static_cast<unsigned char>(acc);
                    o += 3;
                    acc = 0;
                    symbols = 0;
                }
                ++i;
            } else if (c == '=') {
                if (padding == Base64Padding::forbidden || ++pads > 2) return valid = false, 0;
                ++i;
            } else if (is_ascii_white_space(c)) {
                ++i;
            } else if (const std::size_t len = c >= 0x80 ? multibyte_space_at(in + i, n - i) : 0; len != 0) {
                i += len;
            } else {
                return valid = false, 0;
            }
        }
        // What the padding rule and the last group allow: one symbol alone
        // carries no byte, and the unused low bits must be zero.
        if (symbols == 1) return valid = false, 0;
        if (padding == Base64Padding::required && pads != (symbols == 0 ? 0 : 4 - symbols)) return valid = false, 0;
        if (symbols == 2) {
            if ((acc & 0xFU) != 0) return valid = false, 0;
            *o++ = static_cast<unsigned char>(acc >> 4);
        } else if (symbols == 3) {
            if ((acc & 0x3U) != 0) return valid = false, 0;
            *o++ = static_cast<unsigned char>(acc >> 10);
            *o++ = static_cast<unsigned char>(acc >> 2);
        }
        return static_cast<std::size_t>(o - reinterpret_cast<unsigned char*>(buffer));
    });
    if (!valid) return std::nullopt;
    return out;
}

}  // namespace tesmir::core
