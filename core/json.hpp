// The JSON facility: a strict reader of one JSON text into nlohmann values and
// the writers every other module uses.
//
// Objects are nlohmann::json's std::map objects, so generic objects always come
// out with their keys in sorted byte order. Typed records that must keep their
// declaration order are written member by member with append_json_string and
// append_compact_json.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tesmir::core {

using Json = nlohmann::json;

class JsonTape;

// Nesting the reader accepts: the outermost array or object is level 1.
inline constexpr std::size_t kJsonMaxDepth = 127;

// A reader failure: the message ("EOF while parsing a value", "trailing
// characters", ...) and where the reader stopped. Lines count from 1; the
// column counts bytes from 1 within the line, and is 0 only when the reader
// stopped right after a line feed or in an empty text.
struct JsonError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;

    // "{message} at line {line} column {column}".
    [[nodiscard]] std::string text() const;

    friend bool operator==(const JsonError&, const JsonError&) = default;
};

// Reads exactly one JSON text (RFC 8259): white space may surround the value,
// anything else after it is "trailing characters". Integers stay integers
// (unsigned when they fit 64 bits, signed when negative and they fit), so 443
// and 443.0 differ; other numbers are doubles (-0 included, to keep its sign),
// and one that overflows a double is "number out of range". Strings must be
// valid UTF-8 and escapes must form valid code points. Never throws.
[[nodiscard]] std::expected<Json, JsonError> parse_json(std::string_view text);

// The token-level reader under parse_json, for callers that walk a document
// themselves (a top-level object member by member, say) and report their own
// failures with the reader's position.
//
// Positions: error_here() points at the last byte consumed, error_at_next()
// at the byte after it (at the last byte of the text when there is none).
// Columns count bytes from 1 after the last line feed; 0 means the position is
// just after a line feed (or the text is empty).
//
// Every operation that fails leaves the reader where it stopped; it is not
// meant to be used after a failure.
class JsonReader {
public:
    static constexpr int kEnd = -1;

    explicit JsonReader(std::string_view text) noexcept;

    // Skips JSON white space (space, tab, CR, LF) and returns the next byte,
    // or kEnd at the end of the text. Consumes nothing else.
    int skip_white_space() noexcept;

    // One complete value (white space before it skipped), nested at most
    // to kJsonMaxDepth counting the objects and arrays entered around it.
    [[nodiscard]] std::expected<Json, JsonError> read_value();
    // The same value, with the same failures, appended to `tape` (which the
    // caller clears between values) instead of built as a tree.
    [[nodiscard]] std::expected<void, JsonError> read_value(JsonTape& tape);

    // Enters the object whose '{' is the next token (check with
    // skip_white_space(); anything else fails with "expected value", the end
    // of the text with "EOF while parsing a value"). Counts one level.
    [[nodiscard]] std::expected<void, JsonError> enter_object();
    // The next member's key of the object entered last, or nullopt when the
    // object ends (its '}' consumed, its level left). Handles the commas.
    [[nodiscard]] std::expected<std::optional<std::string>, JsonError> next_member_key();
    // The ':' and the value of the member whose key was just read.
    [[nodiscard]] std::expected<Json, JsonError> read_member_value();
    // Only the ':' after a key, for a caller that walks into the value itself.
    [[nodiscard]] std::expected<void, JsonError> expect_colon();

    // Enters the array that starts at the next token ('['). Counts one level.
    [[nodiscard]] std::expected<void, JsonError> enter_array();
    // True when another element follows (read it with read_value), false when
    // the array ends (its ']' consumed, its level left). Handles the commas.
    [[nodiscard]] std::expected<bool, JsonError> next_element();

    // Only white space may remain: otherwise "trailing characters".
    [[nodiscard]] std::expected<void, JsonError> finish();

    // A failure with the given message at the last byte consumed.
    [[nodiscard]] JsonError error_here(std::string message) const;
    // A failure with the given message at the next byte.
    [[nodiscard]] JsonError error_at_next(std::string message) const;

    // Bytes consumed so far.
    [[nodiscard]] std::size_t offset() const noexcept {
        return static_cast<std::size_t>(cur_ - begin_);
    }
    // Levels of objects and arrays currently entered.
    [[nodiscard]] std::size_t depth() const noexcept { return depth_; }

private:
    friend class JsonTape;

    // A number as read: an unsigned or signed integer when it fits, else a double.
    struct Number {
        enum Kind { unsigned_integer, signed_integer, floating } kind = unsigned_integer;
        std::uint64_t unsigned_value = 0;
        std::int64_t signed_value = 0;
        double float_value = 0;
    };

    // The parsing routines report success; on failure error_ holds why.
    bool parse_value(Json& slot);
    bool tape_value(JsonTape& tape);
    bool tape_array(JsonTape& tape);
    bool tape_object(JsonTape& tape);
    bool tape_string(JsonTape& tape);
    void tape_push(JsonTape& tape, std::uint64_t node);
    void size_tape(JsonTape& tape);
    bool parse_array(Json& slot);
    bool parse_object(Json& slot);
    bool parse_string(std::string& out);
    bool decode_string(const unsigned char* run, const unsigned char* p, char*& to);
    bool parse_escape(char*& out);
    bool parse_hex4(unsigned& value);
    bool parse_number(Json& slot);
    bool scan_number(Number& number);
    bool parse_ident(const char* rest, std::size_t length);
    bool enter_container(char open);
    bool member_key(int next, std::optional<std::string>& key);
    bool member_colon();
    bool fail_here(const char* message);
    bool fail_at_next(const char* message);
    [[nodiscard]] JsonError error_at_index(std::string message, std::size_t index) const;

    const unsigned char* begin_;
    const unsigned char* cur_;
    const unsigned char* end_;
    std::size_t depth_ = 0;
    std::size_t tape_depth_ = 0;  // depth_ where the value read into a tape starts
    // Whether the object (or array) entered last has had a member yet.
    bool first_ = true;
    JsonError error_;
};

// Compact form: no white space between tokens; control characters, '"' and
// '\' escaped, everything else written as UTF-8 (invalid UTF-8 in a string is
// replaced by U+FFFD rather than failing).
void append_compact_json(std::string& out, const Json& value);
[[nodiscard]] std::string to_compact_json(const Json& value);

// Indented form: two spaces a level, ": " after keys, {} and [] when empty.
[[nodiscard]] std::string to_indented_json(const Json& value);

// A quoted, escaped JSON string: '"' and '\' escaped, control characters as
// \b \f \n \r \t or \u00XX (lower-case hex), everything else as UTF-8; an
// invalid UTF-8 sequence becomes U+FFFD, exactly as append_compact_json does.
void append_json_string(std::string& out, std::string_view text);

// The room that string may take: its worst case for a short text, its size
// (measured) for a long one.
[[nodiscard]] std::size_t json_string_room(std::string_view text) noexcept;
// Writes it at `to`, where json_string_room(text) bytes are free; returns its end.
char* write_json_string(char* to, std::string_view text) noexcept;

}  // namespace tesmir::core
