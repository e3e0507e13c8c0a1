// Strict Base64 (RFC 4648): the subscription import tries the alphabets and
// padding rules one after the other, so each mode refuses anything it does
// not define rather than guessing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tesmir::core {

enum class Base64Alphabet {
    standard,  // "+" and "/"
    url_safe,  // "-" and "_"
};

enum class Base64Padding {
    required,   // canonical "=" padding: length a multiple of four
    forbidden,  // no "=" anywhere
};

// Decodes `text` in the given mode, or nothing when it is not valid in that
// mode: a character outside the alphabet, padding that breaks the mode's rule,
// a length no encoding produces, or a last symbol whose unused low bits are
// not zero. The empty text decodes to the empty text.
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet,
                                                       Base64Padding padding);

// base64_decode of `text` with every Unicode White_Space character removed
// first, wherever it stands, done in one pass without that copy.
[[nodiscard]] std::optional<std::string> base64_decode_ignoring_white_space(std::string_view text,
                                                                            Base64Alphabet alphabet,
                                                                            Base64Padding padding);

}  // namespace tesmir::core
