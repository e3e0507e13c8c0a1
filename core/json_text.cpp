/*
 * Gives the text-held JSON types their tree conversion, member lookup and walk, writers and test
 * printers. for_each_member walks an object's compact text with compact_value_end as key, then
 * ':', then value, then an optional ','. It stops at '}'. JsonDocument::at builds on that walk,
 * and the writers copy or indent the text as it stands.
 */
#include "core/json_text.hpp"

#include <ostream>

#include "core/json_writer.hpp"

namespace tesmir::core {

Json JsonText::to_json() const {
    // The text was written by the system itself, so it always parses.
    auto parsed = parse_json(text_);
    return parsed ? std::move(*parsed) : Json();
}

void PrintTo(JsonText text, std::ostream* out) { *out << text.text(); }

void PrintTo(const JsonDocument& document, std::ostream* out) { *out << document.text(); }

// Every member is visited and each match overwrites found, so a repeated key gives its last value.
// No match leaves the default Json.
Json JsonDocument::at(std::string_view key) const {
    Json found;
    for_each_member(view(), [&](std::string_view name, std::string_view, JsonText value) {
        if (name == key) found = value.to_json();
    });
    return found;
}

void append_compact_json(std::string& out, const JsonDocument& value) { out += value.text(); }

std::string to_compact_json(const JsonDocument& value) { return std::string(value.text()); }

std::string to_indented_json(const JsonDocument& value) { return to_indented_json(value.view()); }

std::string to_indented_json(JsonText value) {
    std::string out;
    append_indented_json(out, value.text());
    return out;
}

void for_each_member(JsonText object, const std::function<void(std::string_view, std::string_view, JsonText)>& f) {
    const std::string_view text = object.text();
    if (!object.is_object()) return;
    // Starts just past '{'. For {"a":1,"b":2} the key spans 1 to 4, the value starts at 5 and ends
    // at the ',' at 6, and the next key starts at 7.
    std::size_t at = 1;
    std::string decoded;
    while (at < text.size() && text[at] != '}') {
        const std::size_t key_end = compact_value_end(text, at);
        const std::string_view key_text = text.substr(at, key_end - at);
        std::string_view key = key_text.substr(1, key_text.size() - 2);
        if (key.find('\\') != std::string_view::npos) {
            // Escapes are rare in keys; the reader decodes them.
            auto parsed = parse_json(key_text);
            decoded = parsed ? parsed->get<std::string>() : std::string();
            key = decoded;
        }
        const std::size_t value_start = key_end + 1;  // past the ':'
        const std::size_t value_end = compact_value_end(text, value_start);
        f(key, key_text, JsonText(text.substr(value_start, value_end - value_start)));
        at = value_end < text.size() && text[value_end] == ',' ? value_end + 1 : value_end;
    }
}

void PrintTo(const OptionalJson& value, std::ostream* out) {
    if (value) {
        *out << (*value).text();
    } else {
        *out << "nullopt";
    }
}

}  // namespace tesmir::core
