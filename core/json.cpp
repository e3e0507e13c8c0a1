/*
 * Reads JSON text with a hand-written recursive-descent reader, either into an nlohmann Json tree
 * or into a JsonTape of 64-bit nodes that keep scalars as places in the text. It also writes JSON
 * strings with the same escaping and U+FFFD replacement as the serializer. Both readers share one
 * position cur_, one depth counter, one first_ flag and error_. The first failure fills error_
 * with a message and a line and column, every caller returns false up the chain, and the public
 * entry points move error_ out. Step-by-step callers enter an object or array, loop over
 * next_member_key or next_element, and end with finish to reject trailing text.
 */
#include "core/json.hpp"

#include "core/json_tape.hpp"
#include "core/result.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

namespace tesmir::core {
namespace {

constexpr bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

// Bytes a JSON string holds as they are in its text: printable ASCII other
// than '"' and '\'.
constexpr std::array<bool, 256> kPlain = [] {
    // Control bytes 0x00-0x1F and every byte from 0x80 up stay false, so a scan stops on them as
    // well as on the quote and the backslash.
    std::array<bool, 256> table{};
    for (unsigned c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\';
    return table;
}();

// Whether any of the 8 bytes is '"', '\', a control character or non-ASCII.
inline bool has_special_byte(std::uint64_t v) noexcept {
    // The zero-byte test (x - 0x01 in every byte) & ~x & 0x80 in every byte answers only whether
    // some byte is zero. That is all skip_plain needs, because it then finds the exact byte one at
    // a time.
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    const auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & high; };
    // v - 0x20 in every byte borrows in each byte below 0x20 (0x1F gives 0xFF, with its high bit
    // set). The XOR with '"' or '\' in every byte zeroes the bytes equal to them. v & high flags
    // every byte from 0x80 up.
    return (((v - ones * 0x20) & ~v & high) | has_zero(v ^ (ones * '"')) |
            has_zero(v ^ (ones * '\\')) | (v & high)) != 0;
}

// Advances over plain bytes, eight at a time while it can.
inline const unsigned char* skip_plain(const unsigned char* p, const unsigned char* end) noexcept {
    while (end - p >= 8) {
        std::uint64_t v;
        // memcpy reads the eight bytes with no alignment demand on p.
        std::memcpy(&v, p, sizeof v);
        if (has_special_byte(v)) break;
        p += 8;
    }
    while (p != end && kPlain[*p]) ++p;
    return p;
}

// The length of the well-formed UTF-8 sequence that starts at p (a byte of
// 0x80 or more), or 0 when it is ill-formed; then `bad` is the length of its
// maximal ill-formed part (the bytes one U+FFFD stands for).
inline std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end,
                                 std::size_t& bad) noexcept {
    // Each lead byte sets how many continuation bytes follow and the range the first of them must
    // fall in. C0, C1, F5-FF and a stray continuation byte (80-BF) fall to the else branch as a
    // one-byte ill-formed part.
    const unsigned char lead = *p;
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead == 0xE0) {
        need = 2;
        lo = 0xA0;  // no overlong forms
    } else if (lead == 0xED) {
        need = 2;
        hi = 0x9F;  // no surrogates
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        need = 2;
    } else if (lead == 0xF0) {
        need = 3;
        lo = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        need = 3;
    } else if (lead == 0xF4) {
        need = 3;
        hi = 0x8F;  // nothing above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    // p points at a byte, so end - p is at least 1; available counts the bytes after the lead.
    const auto available = static_cast<std::size_t>(end - p) - 1;
    for (std::size_t i = 1; i <= need; ++i) {
        // A sequence that `end` cuts off is ill-formed, with bad = i, the bytes up to the missing
        // one. F0 9F at the end of the text gives bad 2, one U+FFFD for both bytes. E0 80 gives
        // bad 1, and the 80 is then judged on its own.
        if (i > available || p[i] < lo || p[i] > hi) {
            bad = i;
            return 0;
        }
        // Only the first continuation byte has a narrowed range; the later ones take the full
        // 80-BF.
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
}

inline void append_bytes(std::string& out, const unsigned char* from, const unsigned char* to) {
    out.append(reinterpret_cast<const char*>(from), static_cast<std::size_t>(to - from));
}

// `out` must have room for four bytes. Code points come from parse_escape, which yields at most
// U+10FFFF and never a lone surrogate.
void append_utf8(char*& out, unsigned code_point) {
    if (code_point < 0x80) {
        *out++ = static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        *out++ = static_cast<char>(0xC0 | (code_point >> 6));
        *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (code_point >> 12));
        *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (code_point >> 18));
        *out++ = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// -1 marks a byte that is no hex digit; parse_hex4 relies on the sign to tell.
int hex_value(unsigned char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// For a number token that std::from_chars found out of range: whether its
// magnitude is huge (overflow) rather than tiny (underflow). Such tokens sit
// hundreds of decimal places away from 1, so a rough exponent decides it.
bool decimal_overflows(const unsigned char* p, const unsigned char* end) {
    // magnitude counts the integer digits from the first nonzero one. A zero fraction digit seen
    // before any nonzero digit lowers it by one. So "12.5e3" gives 2 + 3 > 0, an overflow, while
    // "0.001e-400" gives -2 - 400, an underflow.
    if (p != end && *p == '-') ++p;
    long long magnitude = 0;
    bool seen_nonzero = false;
    for (; p != end && is_digit(*p); ++p) {
        if (*p != '0') seen_nonzero = true;
        if (seen_nonzero) ++magnitude;
    }
    if (p != end && *p == '.') {
        for (++p; p != end && is_digit(*p); ++p) {
            // Once a nonzero digit has set the magnitude, the fraction's later digits cannot
            // change which side of 1 the value lies on.
            if (seen_nonzero) continue;
            if (*p != '0') seen_nonzero = true;
            else --magnitude;
        }
    }
    // A token of zeros only, such as "0.000e99999", is zero however large its exponent.
    if (!seen_nonzero) return false;
    long long exponent = 0;
    bool negative_exponent = false;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != end && (*p == '+' || *p == '-')) negative_exponent = *p++ == '-';
        for (; p != end && is_digit(*p); ++p) {
            // The cap keeps exponent * 10 within long long for an exponent of any length.
            exponent = std::min<long long>(exponent * 10 + (*p - '0'), 1'000'000'000'000LL);
        }
    }
    return magnitude + (negative_exponent ? -exponent : exponent) > 0;
}

// The end of the string whose text starts at p: the first '"' not escaped by
// a backslash, or `end`.
const unsigned char* string_end(const unsigned char* p, const unsigned char* end) noexcept {
    // `from` bounds the backward count. Backslashes before the string's first byte belong to no
    // escape in it.
    const unsigned char* from = p;
    for (;;) {
        const void* quote = std::memchr(p, '"', static_cast<std::size_t>(end - p));
        if (quote == nullptr) return end;
        const auto* q = static_cast<const unsigned char*>(quote);
        std::size_t backslashes = 0;
        // An even run of backslashes escapes itself, so the quote ends the string. In `a\\"` the
        // quote closes it; in `a\"b"` the first quote has one backslash and the search resumes
        // after it.
        for (const unsigned char* b = q; b != from && b[-1] == '\\'; --b) ++backslashes;
        if (backslashes % 2 == 0) return q;
        p = q + 1;
    }
}

constexpr const char* kControlInString =
    "control character (\\u0000-\\u001F) found while parsing a string";

}  // namespace

std::string JsonError::text() const {
    std::string out = message;
    out += " at line ";
    out += std::to_string(line);
    out += " column ";
    out += std::to_string(column);
    return out;
}

// The reader only views the text, so the text must outlive the reader. A tape read from it keeps
// pointers into the same text.
JsonReader::JsonReader(std::string_view text) noexcept
    : begin_(reinterpret_cast<const unsigned char*>(text.data())),
      cur_(begin_),
      end_(begin_ + text.size()) {}

// Returns the next byte without consuming it, or kEnd at the end of the text; callers advance cur_
// themselves. Only the four JSON blanks are skipped.
int JsonReader::skip_white_space() noexcept {
    while (cur_ != end_) {
        const unsigned char c = *cur_;
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            ++cur_;
        } else {
            return c;
        }
    }
    return kEnd;
}

JsonError JsonReader::error_at_index(std::string message, std::size_t index) const {
    const unsigned char* at = begin_ + index;
    const unsigned char* line_start = begin_;
    std::size_t line = 1;
    for (const unsigned char* p = begin_; p != at; ++p) {
        if (*p == '\n') {
            ++line;
            line_start = p + 1;
        }
    }
    return JsonError{std::move(message), line, static_cast<std::size_t>(at - line_start)};
}

JsonError JsonReader::error_here(std::string message) const {
    return error_at_index(std::move(message), offset());
}

JsonError JsonReader::error_at_next(std::string message) const {
    const auto size = static_cast<std::size_t>(end_ - begin_);
    // One past the current byte makes the column that byte's 1-based place. The clamp keeps a
    // failure at the end of the text within its length.
    return error_at_index(std::move(message), std::min(size, offset() + 1));
}

// Returning false lets each call site write `return fail_here(...)` and stop at once.
bool JsonReader::fail_here(const char* message) {
    error_ = error_here(message);
    return false;
}

bool JsonReader::fail_at_next(const char* message) {
    error_ = error_at_next(message);
    return false;
}

// The depth is checked before entering, so at most kJsonMaxDepth containers are open at once. Both
// readers recurse once per container, so this limit also bounds the call stack.
bool JsonReader::enter_container(char open) {
    if (cur_ == end_ || *cur_ != static_cast<unsigned char>(open)) {
        return fail_at_next(cur_ == end_ ? "EOF while parsing a value" : "expected value");
    }
    if (depth_ >= kJsonMaxDepth) return fail_at_next("recursion limit exceeded");
    ++cur_;
    ++depth_;
    return true;
}

// The slot is given its type before anything is read into it. The string, object or array is then
// filled in place, never built apart and moved.
bool JsonReader::parse_value(Json& slot) {
    const int c = skip_white_space();
    switch (c) {
        case kEnd:
            return fail_at_next("EOF while parsing a value");
        case '"':
            ++cur_;
            slot = Json(Json::value_t::string);
            return parse_string(*slot.get_ptr<Json::string_t*>());
        case '{':
            return parse_object(slot);
        case '[':
            return parse_array(slot);
        case 't':
            ++cur_;
            // "tru" at the end of the text fails as an EOF, and "trUe" as "expected ident".
            if (!parse_ident("rue", 3)) return false;
            slot = true;
            return true;
        case 'f':
            ++cur_;
            if (!parse_ident("alse", 4)) return false;
            slot = false;
            return true;
        case 'n':
            ++cur_;
            if (!parse_ident("ull", 3)) return false;
            slot = nullptr;
            return true;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            return parse_number(slot);
        default:
            return fail_at_next("expected value");
    }
}

bool JsonReader::parse_ident(const char* rest, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (cur_ == end_) return fail_here("EOF while parsing a value");
        // cur_ steps past the wrong byte first, so error_here's column names that byte 1-based, as
        // fail_at_next does elsewhere.
        if (*cur_++ != static_cast<unsigned char>(rest[i])) return fail_here("expected ident");
    }
    return true;
}

bool JsonReader::parse_array(Json& slot) {
    if (!enter_container('[')) return false;
    slot = Json(Json::value_t::array);
    auto& items = *slot.get_ptr<Json::array_t*>();
    int c = skip_white_space();
    if (c == ']') {
        ++cur_;
        // Each successful close lowers depth_ again, so it always equals the containers still
        // open.
        --depth_;
        return true;
    }
    if (c == kEnd) return fail_at_next("EOF while parsing a list");
    for (;;) {
        // The open element stays the last one, so its address holds while it fills.
        items.emplace_back();
        if (!parse_value(items.back())) return false;
        c = skip_white_space();
        if (c == ',') {
            ++cur_;
            c = skip_white_space();
            // A ',' must be followed by a value, so `[1,]` fails here.
            if (c == ']') return fail_at_next("trailing comma");
            if (c == kEnd) return fail_at_next("EOF while parsing a value");
            continue;
        }
        if (c == ']') {
            ++cur_;
            --depth_;
            return true;
        }
        if (c == kEnd) return fail_at_next("EOF while parsing a list");
        return fail_at_next("expected `,` or `]`");
    }
}

// Reads what comes before a member: the ',' (unless first), then the key, or
// the closing '}' (key left empty, the level left).
bool JsonReader::member_key(int next, std::optional<std::string>& key) {
    // first_ is one flag for the whole reader, not one per level. It is true only until the first
    // member of the object just entered has been read, and a nested object resets it for itself.
    int c = next;
    if (!first_) {
        if (c == ',') {
            ++cur_;
            c = skip_white_space();
            if (c == '}') return fail_at_next("trailing comma");
            if (c == kEnd) return fail_at_next("EOF while parsing a value");
        } else if (c == '}') {
            ++cur_;
            --depth_;
            // An empty key marks the close for the caller. The level's depth is already lowered.
            key.reset();
            return true;
        } else if (c == kEnd) {
            return fail_at_next("EOF while parsing an object");
        } else {
            return fail_at_next("expected `,` or `}`");
        }
    } else if (c == '}') {
        ++cur_;
        --depth_;
        // After closing an empty object the enclosing level has just read a value, so it must see
        // ',' or its close next.
        first_ = false;
        key.reset();
        return true;
    } else if (c == kEnd) {
        return fail_at_next("EOF while parsing an object");
    }
    // `{1:2}` and `{,}` both fail here.
    if (c != '"') return fail_at_next("key must be a string");
    ++cur_;
    first_ = false;
    key.emplace();
    return parse_string(*key);
}

bool JsonReader::member_colon() {
    const int c = skip_white_space();
    if (c == ':') {
        ++cur_;
        return true;
    }
    return fail_at_next(c == kEnd ? "EOF while parsing an object" : "expected `:`");
}

bool JsonReader::parse_object(Json& slot) {
    if (!enter_container('{')) return false;
    slot = Json(Json::value_t::object);
    auto& members = *slot.get_ptr<Json::object_t*>();
    // Set after enter_container, so a nested object's first member needs no ',' while the
    // enclosing level's flag is set false again on the way back out.
    first_ = true;
    std::optional<std::string> key;
    for (;;) {
        if (!member_key(skip_white_space(), key)) return false;
        if (!key) {
            // Back in the enclosing container, which held this object already.
            first_ = false;
            return true;
        }
        if (!member_colon()) return false;
        // Machine-written objects often come sorted: the end hint makes that
        // case cheap. A repeated key lands on the earlier member: last one wins.
        auto it = members.try_emplace(members.end(), std::move(*key));
        if (!parse_value(it->second)) return false;
        // A nested value may have changed the shared flag, so this level expects a ',' again
        // before its next key.
        first_ = false;
    }
}

// Appends the string's decoded text to `out`.
bool JsonReader::parse_string(std::string& out) {
    // skip_plain stops at the quote, a backslash, a control byte or any byte from 0x80 up.
    const unsigned char* run = cur_;
    const unsigned char* p = skip_plain(cur_, end_);
    if (p != end_ && *p == '"') {
        // The common case: one run of plain bytes.
        append_bytes(out, run, p);
        cur_ = p + 1;
        return true;
    }
    // Room for all of it at once (its text is never shorter than what it
    // decodes to), decoded straight into that room: a long text is never
    // copied while it grows.
    const std::size_t old = out.size();
    const auto room = static_cast<std::size_t>(string_end(p, end_) - run);
    bool read = false;
    out.resize_and_overwrite(old + room, [&](char* data, std::size_t) {
        char* to = data + old;
        read = decode_string(run, p, to);
        // The size returned trims the unused room. On failure the part already written stays in
        // `out`.
        return static_cast<std::size_t>(to - data);
    });
    return read;
}

// The rest of a string from `p`, the first byte after the plain run that
// starts at `run`, written to `to`.
bool JsonReader::decode_string(const unsigned char* run, const unsigned char* p, char*& to) {
    // Bytes are copied a run at a time: a run ends only at an escape or at the closing quote.
    const auto copy = [&](const unsigned char* from, const unsigned char* until) {
        const auto n = static_cast<std::size_t>(until - from);
        std::memcpy(to, from, n);
        to += n;
    };
    bool ill_formed = false;
    for (;;) {
        if (p == end_) {
            cur_ = end_;
            return fail_here("EOF while parsing a string");
        }
        const unsigned char c = *p;
        if (c == '"') {
            copy(run, p);
            cur_ = p + 1;
            // Reported once the string is complete, so that a string cut short
            // still reads as one.
            if (ill_formed) return fail_here("invalid unicode code point");
            return true;
        }
        if (c == '\\') {
            // The run up to the backslash goes out first, so the escape's bytes land after it in
            // order.
            copy(run, p);
            cur_ = p + 1;
            if (!parse_escape(to)) return false;
            run = p = cur_;
        } else if (c < 0x20) {
            // A raw control byte fails at once, with the column of that byte.
            cur_ = p + 1;
            return fail_here(kControlInString);
        } else {
            // A valid sequence stays in the run and is copied as it stands. An ill-formed part is
            // stepped over inside the run too, and it marks the string so that it fails at its
            // closing quote.
            std::size_t bad = 0;
            const std::size_t length = utf8_sequence(p, end_, bad);
            if (length == 0) {
                ill_formed = true;
                p += bad;
            } else {
                p += length;
            }
        }
        p = skip_plain(p, end_);
    }
}

bool JsonReader::parse_hex4(unsigned& value) {
    // Fewer than four bytes left: cur_ moves to the end and the failure reads as an EOF in the
    // string.
    if (end_ - cur_ < 4) {
        cur_ = end_;
        return fail_here("EOF while parsing a string");
    }
    value = 0;
    bool valid = true;
    // All four digits are read before they are judged, so the failure's column lies after them. A
    // non-digit's bits in `value` do not matter, since the call then fails.
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_value(cur_[i]);
        valid = valid && digit >= 0;
        value = (value << 4) | static_cast<unsigned>(digit & 0xF);
    }
    cur_ += 4;
    return valid || fail_here("invalid escape");
}

bool JsonReader::parse_escape(char*& out) {
    if (cur_ == end_) return fail_here("EOF while parsing a string");
    switch (*cur_++) {
        case '"': *out++ = '"'; return true;
        case '\\': *out++ = '\\'; return true;
        case '/': *out++ = '/'; return true;
        case 'b': *out++ = '\b'; return true;
        case 'f': *out++ = '\f'; return true;
        case 'n': *out++ = '\n'; return true;
        case 'r': *out++ = '\r'; return true;
        case 't': *out++ = '\t'; return true;
        case 'u': break;
        default: return fail_here("invalid escape");
    }
    unsigned code = 0;
    if (!parse_hex4(code)) return false;
    // A trailing surrogate with no leading one before it fails here.
    if (code >= 0xDC00 && code <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    if (code >= 0xD800 && code <= 0xDBFF) {
        // A leading surrogate counts only with a trailing one in the next escape.
        for (const unsigned char expected : {'\\', 'u'}) {
            if (cur_ == end_) return fail_here("EOF while parsing a string");
            if (*cur_++ != expected) return fail_here("unexpected end of hex escape");
        }
        unsigned trailing = 0;
        if (!parse_hex4(trailing)) return false;
        if (trailing < 0xDC00 || trailing > 0xDFFF) {
            return fail_here("lone leading surrogate in hex escape");
        }
        code = 0x10000 + ((code - 0xD800) << 10) + (trailing - 0xDC00);
    }
    append_utf8(out, code);
    return true;
}

bool JsonReader::scan_number(Number& number) {
    const unsigned char* start = cur_;
    const bool negative = *cur_ == '-';
    if (negative) ++cur_;
    if (cur_ == end_) return fail_here("EOF while parsing a value");
    const unsigned char lead = *cur_++;
    std::uint64_t significand = 0;
    bool is_float = false;
    if (lead == '0') {
        // A leading zero stands alone: "01" fails, while "0", "0.5" and "0e1" go on.
        if (cur_ != end_ && is_digit(*cur_)) return fail_at_next("invalid number");
    } else if (is_digit(lead)) {
        significand = lead - '0';
        for (; cur_ != end_ && is_digit(*cur_); ++cur_) {
            const unsigned digit = *cur_ - '0';
            // significand * 10 + digit fits only when significand <= (max - digit) / 10. With
            // significand 1844674407370955161, the digit 5 still fits; the digit 6 makes it a
            // double.
            if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                // Too long for 64 bits: the rest is read as a double.
                is_float = true;
                while (cur_ != end_ && is_digit(*cur_)) ++cur_;
                break;
            }
            significand = significand * 10 + digit;
        }
    } else {
        return fail_here("invalid number");
    }
    if (cur_ != end_ && *cur_ == '.') {
        is_float = true;
        ++cur_;
        const unsigned char* digits = cur_;
        while (cur_ != end_ && is_digit(*cur_)) ++cur_;
        // A point must be followed by a digit: "1." and "1.e5" fail.
        if (cur_ == digits) {
            return fail_at_next(cur_ == end_ ? "EOF while parsing a value" : "invalid number");
        }
    }
    if (cur_ != end_ && (*cur_ == 'e' || *cur_ == 'E')) {
        is_float = true;
        ++cur_;
        if (cur_ != end_ && (*cur_ == '+' || *cur_ == '-')) ++cur_;
        // An exponent needs at least one digit after its optional sign.
        if (cur_ == end_) return fail_here("EOF while parsing a value");
        if (!is_digit(*cur_++)) return fail_here("invalid number");
        while (cur_ != end_ && is_digit(*cur_)) ++cur_;
    }

    if (!is_float) {
        if (!negative) {
            number.kind = Number::unsigned_integer;
            number.unsigned_value = significand;
        } else if (significand == 0) {
            number.kind = Number::floating;
            number.float_value = -0.0;  // an integer cannot keep the sign of -0
        } else if (significand <= std::uint64_t{1} << 63) {
            number.kind = Number::signed_integer;
            number.signed_value = static_cast<std::int64_t>(~significand + 1);
        } else {
            number.kind = Number::floating;
            // A more negative integer, such as -18446744073709551615, is kept only as a double.
            number.float_value = -static_cast<double>(significand);
        }
        return true;
    }

    double value = 0;
    // from_chars reads the sign with the rest, since the token starts at `start`.
    const auto [ptr, ec] = std::from_chars(reinterpret_cast<const char*>(start),
                                           reinterpret_cast<const char*>(cur_), value);
    if (ec == std::errc::result_out_of_range) {
        if (decimal_overflows(start, cur_)) return fail_here("number out of range");
        // An underflow is read as zero and keeps the token's sign.
        value = negative ? -0.0 : 0.0;
    } else if (ec != std::errc{} || ptr != reinterpret_cast<const char*>(cur_)) {
        return fail_here("invalid number");
    } else if (std::isinf(value)) {
        return fail_here("number out of range");
    }
    number.kind = Number::floating;
    number.float_value = value;
    return true;
}

// Each kind goes into the matching nlohmann number type, so an unsigned integer stays unsigned in
// the tree.
bool JsonReader::parse_number(Json& slot) {
    Number number;
    if (!scan_number(number)) return false;
    switch (number.kind) {
        case Number::unsigned_integer: slot = static_cast<Json::number_unsigned_t>(number.unsigned_value); break;
        case Number::signed_integer: slot = static_cast<Json::number_integer_t>(number.signed_value); break;
        case Number::floating: slot = number.float_value; break;
    }
    return true;
}

// ---- Into a tape: the same grammar and failures as the tree above.

namespace {

// A tape this long is sized for the rest of its document before it grows on.
constexpr std::size_t kSizeTapeFrom = 4096;

// Every byte other than the ones set below is kScalar: digits, letters and bytes that begin no
// JSON token.
enum ByteClass : std::uint8_t { kScalar, kSpace, kSeparator, kQuote, kOpen, kClose };

constexpr std::array<ByteClass, 256> kByteClass = [] {
    std::array<ByteClass, 256> table{};
    for (const unsigned char c : {' ', '\t', '\n', '\r'}) table[c] = kSpace;
    table[','] = table[':'] = kSeparator;
    table['"'] = kQuote;
    table['['] = table['{'] = kOpen;
    table[']'] = table['}'] = kClose;
    return table;
}();

// The values and keys that start in [p, end) before `open` containers have
// closed: a node each. In a text that is no JSON it may count more than the
// reader will ever read, never fewer.
std::size_t count_nodes(const unsigned char* p, const unsigned char* end, std::size_t open) {
    // Each run of scalar bytes is one node, each string is one (keys included), and each opening
    // bracket is one. The count stops at the close that leaves no container open. With open 1, `1,
    // "a", [2]]` counts 4.
    std::size_t count = 0;
    bool in_scalar = false;
    while (p != end) {
        switch (kByteClass[*p]) {
            case kScalar:
                count += !in_scalar;
                in_scalar = true;
                ++p;
                // `continue` keeps in_scalar set across a run; any other byte class clears it
                // below.
                continue;
            case kSpace:
            case kSeparator:
                ++p;
                break;
            case kQuote:
                ++count;
                p = string_end(p + 1, end);
                if (p != end) ++p;
                break;
            case kOpen:
                ++count;
                ++open;
                ++p;
                break;
            case kClose:
                ++p;
                if (open <= 1) return count;
                --open;
                break;
        }
        in_scalar = false;
    }
    return count;
}

}  // namespace

// The +1 is for the node being pushed. depth_ - tape_depth_ counts the containers opened within
// this tape's value, so the count stops where that value closes. sized_ means this happens at most
// once per tape.
[[gnu::noinline]] void JsonReader::size_tape(JsonTape& tape) {
    // Room for every node still to come, at once: growing step by step would
    // hold the old and the new room together, three times what is needed.
    tape.sized_ = true;
    auto& nodes = tape.nodes_;
    nodes.reserve(nodes.size() + 1 + count_nodes(cur_, end_, depth_ - tape_depth_));
}

[[gnu::always_inline]] inline void JsonReader::tape_push(JsonTape& tape, std::uint64_t node) {
    auto& nodes = tape.nodes_;
    // A tape that fills below kSizeTapeFrom nodes grows as the vector does. The first time a
    // larger one fills, it is sized for the rest.
    if (nodes.size() == nodes.capacity() && !tape.sized_ && nodes.capacity() >= kSizeTapeFrom) size_tape(tape);
    nodes.push_back(node);
}

bool JsonReader::tape_value(JsonTape& tape) {
    // Compact texts have no blank before most values.
    const int c = cur_ != end_ && *cur_ > ' ' ? *cur_ : skip_white_space();
    switch (c) {
        case kEnd:
            return fail_at_next("EOF while parsing a value");
        case '"':
            ++cur_;
            return tape_string(tape);
        case '{':
            return tape_object(tape);
        case '[':
            return tape_array(tape);
        case 't':
            ++cur_;
            if (!parse_ident("rue", 3)) return false;
            // The literal has been consumed, so offset() - 4 is the place of its 't'.
            tape_push(tape, JsonTape::word(JsonTape::kTrue, offset() - 4));
            return true;
        case 'f':
            ++cur_;
            if (!parse_ident("alse", 4)) return false;
            tape_push(tape, JsonTape::word(JsonTape::kFalse, offset() - 5));
            return true;
        case 'n':
            ++cur_;
            if (!parse_ident("ull", 3)) return false;
            tape_push(tape, JsonTape::word(JsonTape::kNull, offset() - 4));
            return true;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
            // Kept as the place of its text; its value is read again when
            // asked for. An integer needs only its digits checked, and one
            // that writes as it stands is marked so, with its length;
            // anything else is read in full for its failures.
            const std::size_t at = offset();
            const bool negative = c == '-';
            const unsigned char* digits = cur_ + negative;
            const unsigned char* p = digits;
            // A leading zero ends the digits at once, so "01" leaves a digit after it and takes
            // the full check below, which fails.
            if (p != end_ && *p == '0') {
                ++p;
            } else {
                while (p != end_ && is_digit(*p)) ++p;
            }
            // Nineteen digits always fit a 64-bit integer; a longer one is
            // read as a double, which it may overflow.
            if (p != digits && p - digits <= 19 && (p == end_ || (*p != '.' && *p != 'e' && *p != 'E' && !is_digit(*p)))) {
                // The length counts from cur_, so it includes a minus: "-42," gives 3.
                const auto length = static_cast<std::size_t>(p - cur_);
                // Eighteen digits fit int64_t with either sign. "-0" is no integer, since it reads
                // as -0.0, so it is marked with length 0 and read in full when asked for.
                const bool as_written = p - digits <= 18 && !(negative && *digits == '0');
                cur_ = p;
                tape_push(tape, JsonTape::number_word(at, as_written ? length : 0));
                return true;
            }
            Number number;
            // Run only for its failures; the number found is dropped, and the node keeps just the
            // place of its text.
            if (!scan_number(number)) return false;
            tape_push(tape, JsonTape::number_word(at, 0));
            return true;
        }
        default:
            return fail_at_next("expected value");
    }
}

// A string without escapes is a view of the text; any other is decoded into
// the tape's storage by the tree's own string reader.
bool JsonReader::tape_string(JsonTape& tape) {
    // The whole string is checked before it can become a view. An escape, a control byte, an
    // ill-formed sequence or the end of the text sends it to the decoding path.
    const unsigned char* start = cur_;
    const unsigned char* p = cur_;
    for (;;) {
        p = skip_plain(p, end_);
        // cur_ has not moved yet, so parse_string reads again from the string's first byte and
        // reports any failure there.
        if (p == end_ || *p == '\\' || *p < 0x20) break;
        if (*p == '"') {
            cur_ = p + 1;
            tape_push(tape, tape.string_word(JsonTape::kViewString, static_cast<std::size_t>(start - begin_),
                                             static_cast<std::size_t>(p - start)));
            return true;
        }
        std::size_t bad = 0;
        const std::size_t length = utf8_sequence(p, end_, bad);
        if (length == 0) break;
        p += length;
    }
    // The stored string's offset is taken before the decoded text is appended to storage_.
    const std::size_t at = tape.storage_.size();
    if (!parse_string(tape.storage_)) return false;
    tape_push(tape, tape.string_word(JsonTape::kStoredString, at, tape.storage_.size() - at));
    return true;
}

bool JsonReader::tape_array(JsonTape& tape) {
    if (!enter_container('[')) return false;
    // The index is kept rather than a reference, since a later push may move the nodes.
    const std::size_t index = tape.nodes_.size();
    tape_push(tape, JsonTape::word(JsonTape::kArray, 0));
    const auto close = [&] {
        ++cur_;
        --depth_;
        // The node is patched at the close with the index just past the array's contents: `[1,2]`
        // at index 0 becomes an array node pointing to 3, so a reader can skip it whole.
        tape.nodes_[index] = JsonTape::word(JsonTape::kArray, tape.nodes_.size());
        return true;
    };
    int c = skip_white_space();
    if (c == ']') return close();
    if (c == kEnd) return fail_at_next("EOF while parsing a list");
    for (;;) {
        if (!tape_value(tape)) return false;
        c = skip_white_space();
        if (c == ',') {
            ++cur_;
            c = skip_white_space();
            if (c == ']') return fail_at_next("trailing comma");
            if (c == kEnd) return fail_at_next("EOF while parsing a value");
            continue;
        }
        if (c == ']') return close();
        if (c == kEnd) return fail_at_next("EOF while parsing a list");
        return fail_at_next("expected `,` or `]`");
    }
}

bool JsonReader::tape_object(JsonTape& tape) {
    if (!enter_container('{')) return false;
    const std::size_t index = tape.nodes_.size();
    tape_push(tape, JsonTape::word(JsonTape::kObject, 0));
    // Unlike the tree's first_, this flag is local to the call, so nesting cannot disturb it.
    bool first = true;
    for (;;) {
        int c = skip_white_space();
        if (!first) {
            if (c == ',') {
                ++cur_;
                c = skip_white_space();
                if (c == '}') return fail_at_next("trailing comma");
                if (c == kEnd) return fail_at_next("EOF while parsing a value");
            } else if (c != '}') {
                return fail_at_next(c == kEnd ? "EOF while parsing an object" : "expected `,` or `}`");
            }
        } else if (c == kEnd) {
            return fail_at_next("EOF while parsing an object");
        }
        if (c == '}') {
            ++cur_;
            --depth_;
            // The object node, patched like the array's, points past its last member.
            tape.nodes_[index] = JsonTape::word(JsonTape::kObject, tape.nodes_.size());
            return true;
        }
        if (c != '"') return fail_at_next("key must be a string");
        ++cur_;
        first = false;
        // Each key is a string node followed directly by its value's nodes. A repeated key is kept
        // as it stands, not merged.
        if (!tape_string(tape) || !member_colon() || !tape_value(tape)) return false;
    }
}

// Reads one value only; parse_json and other callers must call finish to reject what follows it.
std::expected<Json, JsonError> JsonReader::read_value() {
    Json value;
    if (!parse_value(value)) return std::unexpected(std::move(error_));
    return value;
}

std::expected<void, JsonError> JsonReader::read_value(JsonTape& tape) {
    // View strings and number nodes are places in this text, so the tape needs the text for as
    // long as it is read.
    tape.text_ = reinterpret_cast<const char*>(begin_);
    tape.text_size_ = static_cast<std::size_t>(end_ - begin_);
    // Containers already open, such as ones entered step by step, stay out of size_tape's count.
    tape_depth_ = depth_;
    if (!tape_value(tape)) return std::unexpected(std::move(error_));
    return {};
}

std::expected<void, JsonError> JsonReader::enter_object() {
    skip_white_space();
    if (!enter_container('{')) return std::unexpected(std::move(error_));
    // The first next_member_key then takes a key or '}' with no ',' before it.
    first_ = true;
    return {};
}

std::expected<std::optional<std::string>, JsonError> JsonReader::next_member_key() {
    std::optional<std::string> key;
    // An empty key means the object has closed and the level has been left; any other key must be
    // followed by expect_colon or read_member_value.
    if (!member_key(skip_white_space(), key)) return std::unexpected(std::move(error_));
    if (!key) first_ = false;
    return key;
}

std::expected<void, JsonError> JsonReader::expect_colon() {
    if (!member_colon()) return std::unexpected(std::move(error_));
    return {};
}

std::expected<Json, JsonError> JsonReader::read_member_value() {
    if (!member_colon()) return std::unexpected(std::move(error_));
    return read_value();
}

std::expected<void, JsonError> JsonReader::enter_array() {
    skip_white_space();
    if (!enter_container('[')) return std::unexpected(std::move(error_));
    first_ = true;
    return {};
}

// Returns true when an element follows, which the caller must then read; returns false once ']'
// has been consumed. first_ marks only the first call after enter_array.
std::expected<bool, JsonError> JsonReader::next_element() {
    int c = skip_white_space();
    if (c == ']') {
        ++cur_;
        --depth_;
        first_ = false;
        return false;
    }
    if (c == kEnd) return std::unexpected(error_at_next("EOF while parsing a list"));
    if (first_) {
        first_ = false;
        return true;
    }
    if (c != ',') return std::unexpected(error_at_next("expected `,` or `]`"));
    ++cur_;
    c = skip_white_space();
    if (c == ']') return std::unexpected(error_at_next("trailing comma"));
    if (c == kEnd) return std::unexpected(error_at_next("EOF while parsing a value"));
    return true;
}

std::expected<void, JsonError> JsonReader::finish() {
    // Blanks may follow the value; anything else fails at the next byte.
    if (skip_white_space() != kEnd) return std::unexpected(error_at_next("trailing characters"));
    return {};
}

std::expected<Json, JsonError> parse_json(std::string_view text) {
    JsonReader reader(text);
    auto value = reader.read_value();
    if (!value) return value;
    TESMIR_RETURN_IF_ERROR(reader.finish());
    return value;
}

void append_compact_json(std::string& out, const Json& value) {
    // nlohmann's own serializer, appending in place; the replace handler keeps
    // it from throwing on a string that is not UTF-8.
    nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                              Json::error_handler_t::replace);
    // No pretty printing and no ASCII escaping: bytes from 0x80 up are written as they are, except
    // where the replace handler steps in.
    writer.dump(value, false, false, 0);
}

std::string to_compact_json(const Json& value) {
    std::string out;
    append_compact_json(out, value);
    return out;
}

std::string to_indented_json(const Json& value) {
    // Two spaces per level. Non-ASCII text is kept, and ill-formed UTF-8 is replaced rather than
    // thrown on.
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Walks a text as the string writer escapes it, handing `emit` each run of
// bytes that stays as it is and each replacement, in order.
template <class Emit>
void escape_json(std::string_view text, Emit&& emit) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    const auto* run = p;
    const auto flush = [&] { emit(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run)); };
    for (;;) {
        p = skip_plain(p, end);
        if (p == end) break;
        const unsigned char c = *p;
        // A valid sequence stays in the run. Each maximal ill-formed part becomes one U+FFFD, so
        // F0 9F at the end of a text becomes a single replacement.
        if (c >= 0x80) {
            std::size_t bad = 0;
            const std::size_t length = utf8_sequence(p, end, bad);
            if (length != 0) {
                p += length;
                continue;
            }
            flush();
            emit("\xEF\xBF\xBD", 3);
            run = p += bad;
            continue;
        }
        flush();
        switch (c) {
            case '"': emit("\\\"", 2); break;
            case '\\': emit("\\\\", 2); break;
            case '\b': emit("\\b", 2); break;
            case '\f': emit("\\f", 2); break;
            case '\n': emit("\\n", 2); break;
            case '\r': emit("\\r", 2); break;
            case '\t': emit("\\t", 2); break;
            default: {
                const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                emit(escaped, sizeof escaped);
            }
        }
        // The byte just handled is stepped over, and the next run starts after it.
        run = ++p;
    }
    flush();
}

// Texts up to this long are given the room of their worst case; longer ones
// are measured, so that room never runs far beyond what is written.
constexpr std::size_t kMeasuredFrom = 256;

}  // namespace

std::size_t json_string_room(std::string_view text) noexcept {
    if (text.size() < kMeasuredFrom) return 6 * text.size() + 2;
    std::size_t size = 2;
    escape_json(text, [&](const char*, std::size_t n) { size += n; });
    return size;
}

// `to` must have json_string_room(text) bytes free. Returns one past the closing quote.
char* write_json_string(char* to, std::string_view text) noexcept {
    *to++ = '"';
    // Most texts are short and need no escape: copied as they stand.
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    if (skip_plain(begin, end) == end) {
        // Up to 16 bytes are copied by a plain loop; longer texts use one memcpy.
        if (text.size() <= 16) {
            for (const auto* p = begin; p != end; ++p) *to++ = static_cast<char>(*p);
        } else {
            std::memcpy(to, text.data(), text.size());
            to += text.size();
        }
        *to++ = '"';
        return to;
    }
    escape_json(text, [&](const char* data, std::size_t n) {
        std::memcpy(to, data, n);
        to += n;
    });
    *to++ = '"';
    return to;
}

void append_json_string(std::string& out, std::string_view text) {
    const std::size_t old = out.size();
    // The room is reserved at once; the size returned trims it to what was written.
    out.resize_and_overwrite(old + json_string_room(text),
                             [&](char* data, std::size_t) { return static_cast<std::size_t>(write_json_string(data + old, text) - data); });
}

}  // namespace tesmir::core
