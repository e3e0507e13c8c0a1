/*
 * Implements JsonWriter's string and number values and two scanners over compact JSON text.
 * string_end skips a quoted string, honoring backslash escapes. Both compact_value_end and
 * append_indented_json use it, so brackets, commas and colons inside strings are never taken as
 * structure. Neither scanner checks the text; both stop at its end instead of failing.
 */
#include "core/json_writer.hpp"

#include <charconv>
#include <cstring>

#include "core/json.hpp"

namespace tesmir::core {

JsonWriter& JsonWriter::string(std::string_view text) {
    separate();
    append_json_string(out_, text);
    return *this;
}

JsonWriter& JsonWriter::number(std::uint64_t value) {
    separate();
    // Twenty-four bytes hold the largest uint64_t's twenty digits, so to_chars cannot run out of
    // room.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, result.ptr);
    return *this;
}

namespace {

// The end of the string whose opening quote is at pos.
std::size_t string_end(std::string_view text, std::size_t pos) noexcept {
    for (std::size_t i = pos + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            // Skips the escaped byte, so \" does not end the string.
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    // An unterminated string runs to the end of the text.
    return text.size();
}

}  // namespace

std::size_t compact_value_end(std::string_view compact, std::size_t pos) noexcept {
    if (pos >= compact.size()) return compact.size();
    const char c = compact[pos];
    if (c == '"') return string_end(compact, pos);
    if (c != '{' && c != '[') {
        std::size_t i = pos;
        while (i < compact.size() && compact[i] != ',' && compact[i] != '}' && compact[i] != ']') ++i;
        return i;
    }
    // Both bracket kinds count alike. For [1,{"a":"]"}] the quoted ] is skipped, and only the
    // final ] brings depth back to 0.
    std::size_t depth = 0;
    for (std::size_t i = pos; i < compact.size(); ++i) {
        switch (compact[i]) {
            case '"': i = string_end(compact, i) - 1; break;
            case '{':
            case '[': ++depth; break;
            case '}':
            case ']':
                if (--depth == 0) return i + 1;
                break;
            default: break;
        }
    }
    return compact.size();
}

void append_indented_json(std::string& out, std::string_view compact) {
    out.reserve(out.size() + compact.size() * 2);
    std::size_t level = 0;
    const auto newline = [&](std::size_t at_level) {
        out += '\n';
        out.append(2 * at_level, ' ');
    };
    std::size_t i = 0;
    while (i < compact.size()) {
        const char c = compact[i];
        switch (c) {
            case '"': {
                const std::size_t end = string_end(compact, i);
                out.append(compact.data() + i, end - i);
                i = end;
                continue;
            }
            case '{':
            case '[': {
                const char close = c == '{' ? '}' : ']';
                // An empty container stays {} or [] with no line break and no change of level.
                if (i + 1 < compact.size() && compact[i + 1] == close) {
                    out += c;
                    out += close;
                    i += 2;
                    continue;
                }
                out += c;
                newline(++level);
                break;
            }
            case '}':
            case ']':
                // A closer goes on its own line one level out, so {"a":1} becomes three lines: {,
                // then "a": 1 after two spaces, then }.
                newline(--level);
                out += c;
                break;
            case ',':
                out += ',';
                newline(level);
                break;
            case ':':
                out += ": ";
                break;
            default: {
                // A number or a literal, up to the next structural character.
                std::size_t end = i;
                while (end < compact.size() && std::strchr(",:]}", compact[end]) == nullptr) ++end;
                out.append(compact.data() + i, end - i);
                i = end;
                continue;
            }
        }
        // Only structural bytes reach here. Strings, empty containers and scalars advanced i
        // themselves and continued.
        ++i;
    }
}

}  // namespace tesmir::core
