#include "core/text.hpp"

#include <algorithm>

#include <cstdint>
#include <cstring>

namespace tesmir::core {

namespace {

using u8 = unsigned char;

constexpr bool is_ascii_white_space(u8 b) { return (b >= 0x09 && b <= 0x0D) || b == 0x20; }

// Byte length of the White_Space character whose UTF-8 form starts at `p`
// (at most `n` bytes available), or 0. Every non-ASCII White_Space character
// is two or three bytes long.
std::size_t white_space_at(const u8* p, std::size_t n) {
    if (n == 0) {
        return 0;
    }
    if (p[0] < 0x80) {
        return is_ascii_white_space(p[0]) ? 1 : 0;
    }
    if (n >= 2 && p[0] == 0xC2 && (p[1] == 0x85 || p[1] == 0xA0)) {
        return 2;
    }
    if (n < 3) {
        return 0;
    }
    if (p[0] == 0xE1 && p[1] == 0x9A && p[2] == 0x80) {  // U+1680
        return 3;
    }
    if (p[0] == 0xE2 && p[1] == 0x80) {
        const u8 c = p[2];
        // U+2000..U+200A, U+2028, U+2029, U+202F
        return ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF) ? 3 : 0;
    }
    if (p[0] == 0xE2 && p[1] == 0x81 && p[2] == 0x9F) {  // U+205F
        return 3;
    }
    if (p[0] == 0xE3 && p[1] == 0x80 && p[2] == 0x80) {  // U+3000
        return 3;
    }
    return 0;
}

// Length of the valid UTF-8 sequence at the start of [p, p + n), or 0 when
// the bytes there are not one. `subpart` receives the length of the maximal
// subpart of an ill-formed sequence (at least 1), which is what one U+FFFD
// replaces.
std::size_t utf8_sequence(const u8* p, std::size_t n, std::size_t& subpart) {
    const u8 b = p[0];
    if (b < 0x80) {
        return 1;
    }
    std::size_t need = 0;
    u8 lo = 0x80;
    u8 hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0) {
            lo = 0xA0;
        } else if (b == 0xED) {
            hi = 0x9F;  // no surrogates
        }
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) {
            lo = 0x90;
        } else if (b == 0xF4) {
            hi = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        subpart = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (k >= n || p[k] < lo || p[k] > hi) {
            subpart = k;
            return 0;
        }
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
}


std::string percent_decode_bytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Copy up to the next '%' in one go; most texts have few escapes.
        std::size_t pct = text.find('%', i);
        if (pct == std::string_view::npos) pct = text.size();
        out.append(text.data() + i, pct - i);
        i = pct;
        if (i >= text.size()) break;
        if (i + 2 < text.size()) {
            const int h = hex_digit_value(text[i + 1]);
            const int l = h < 0 ? -1 : hex_digit_value(text[i + 2]);
            if (l >= 0) {
                out.push_back(static_cast<char>(h * 16 + l));
                i += 3;
                continue;
            }
        }
        out.push_back('%');
        ++i;
    }
    return out;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_unicode(std::string_view text) {
    const auto* data = reinterpret_cast<const u8*>(text.data());
    // Most texts begin and end with a printable ASCII byte: then there is
    // nothing to trim, since every other White_Space character begins and ends
    // with bytes of 0x80 and up.
    if (!text.empty() && data[0] > 0x20 && data[0] < 0x80 && data[text.size() - 1] > 0x20 &&
        data[text.size() - 1] < 0x80) {
        return text;
    }
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end) {
        const std::size_t len =
            data[begin] < 0x80 ? (is_ascii_white_space(data[begin]) ? 1 : 0) : white_space_at(data + begin, end - begin);
        if (len == 0) {
            break;
        }
        begin += len;
    }
    // From the back, a complete White_Space sequence that ends the text always
    // starts with a lead byte, so a forward decoder would read it the same way
    // whatever precedes it.
    while (end > begin) {
        const std::size_t avail = end - begin;
        const u8 last = data[end - 1];
        if (last < 0x80) {
            if (!is_ascii_white_space(last)) break;
            end -= 1;
        } else if (avail >= 2 && white_space_at(data + end - 2, 2) == 2) {
            end -= 2;
        } else if (avail >= 3 && white_space_at(data + end - 3, 3) == 3) {
            end -= 3;
        } else {
            break;
        }
    }
    return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const u8*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // ASCII runs eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word = 0;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ULL) != 0) {
                break;
            }
            i += 8;
        }
        if (i >= n) {
            break;
        }
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t subpart = 0;
        const std::size_t len = utf8_sequence(p + i, n - i, subpart);
        if (len == 0) {
            return false;
        }
        i += len;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) {
        return std::string(bytes);
    }
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    const auto* p = reinterpret_cast<const u8*>(bytes.data());
    const std::size_t n = bytes.size();
    std::string out;
    out.reserve(n + n / 2);
    std::size_t i = 0;
    while (i < n) {
        std::size_t subpart = 0;
        const std::size_t len = utf8_sequence(p + i, n - i, subpart);
        if (len == 0) {
            out.append(replacement);
            i += subpart;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string percent_decode_lossy(std::string_view text) {
    if (text.find('%') == std::string_view::npos) {
        return utf8_lossy(text);
    }
    return utf8_lossy(percent_decode_bytes(text));
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(static_cast<std::size_t>(std::count(query.begin(), query.end(), '&')) + 1);
    std::string buffer;
    const auto decode = [&buffer](std::string_view raw) {
        // Plain ASCII without '+' or '%' (what most values are): one copy.
        if (std::none_of(raw.begin(), raw.end(),
                         [](char c) { return c == '+' || c == '%' || static_cast<unsigned char>(c) >= 0x80; })) {
            return std::string(raw);
        }
        buffer.assign(raw);
        std::replace(buffer.begin(), buffer.end(), '+', ' ');
        return percent_decode_lossy(buffer);
    };
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t stop = query.find('&', start);
        if (stop == std::string_view::npos) {
            stop = query.size();
        }
        const std::string_view piece = query.substr(start, stop - start);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            const std::string_view name = piece.substr(0, eq);
            const std::string_view value =
                eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
            pairs.emplace_back(decode(name), decode(value));
        }
        start = stop + 1;
    }
    return pairs;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

}  // namespace tesmir::core
