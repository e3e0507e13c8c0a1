// Text helpers for outside input: trimming, UTF-8 checks, percent-decoding and
// form-urlencoded queries.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesmir::core {

// True for the characters of the Unicode White_Space property.
[[nodiscard]] bool is_unicode_white_space(char32_t c);

// Removes White_Space characters from both ends. Bytes that are not valid
// UTF-8 are never white space and stop the trimming.
[[nodiscard]] std::string_view trim_unicode(std::string_view text);

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above
// U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Replaces every invalid UTF-8 sequence by U+FFFD (maximal subparts, as the
// WHATWG decoder does).
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// Decodes %XX escapes (a '%' not followed by two hex digits stays as it is),
// then reads the bytes as UTF-8 with U+FFFD for invalid sequences. '+' is
// left alone.
[[nodiscard]] std::string percent_decode_lossy(std::string_view text);

// application/x-www-form-urlencoded: split at '&', skip empty pieces, split
// each at its first '=', '+' to a blank, then percent_decode_lossy. Pairs in
// order of appearance.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

// The value of an ASCII hex digit (either case), or -1 for anything else.
[[nodiscard]] constexpr int hex_digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Lower-cases ASCII A to Z only.
[[nodiscard]] std::string ascii_lower(std::string_view text);

}  // namespace tesmir::core
