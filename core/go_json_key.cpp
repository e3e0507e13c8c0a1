#include "core/go_json_key.hpp"

namespace tesmir::core {
namespace {

constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool go_json_key_names(std::string_view key, std::string_view field) {
    // Go folds each rune to the smallest rune of its simple-folding orbit and
    // compares the results. Outside ASCII only two runes fold into it: U+017F
    // (long s) to 'S' and U+212A (Kelvin sign) to 'K'. Every other rune from
    // U+0080 up, and every byte that does not begin a valid sequence, folds
    // to something that is not ASCII and so cannot match an ASCII name. The
    // two sequences below begin with lead bytes, never continuation bytes,
    // so a decoder finds them wherever they stand.
    std::size_t at = 0;
    for (char want : field) {
        if (at == key.size()) return false;
        const auto c = static_cast<unsigned char>(key[at]);
        char got = 0;
        if (c < 0x80) {
            got = ascii_upper(static_cast<char>(c));
            at += 1;
        } else if (key.substr(at, 2) == "\xC5\xBF") {
            got = 'S';
            at += 2;
        } else if (key.substr(at, 3) == "\xE2\x84\xAA") {
            got = 'K';
            at += 3;
        } else {
            return false;
        }
        if (got != ascii_upper(want)) return false;
    }
    return at == key.size();
}

}  // namespace tesmir::core
