#include "core/json_text.hpp"

#include <ostream>

namespace tesmir::core {

Json JsonText::to_json() const {
    // The text was written by the system itself, so it always parses.
    auto parsed = parse_json(text_);
    return parsed ? std::move(*parsed) : Json();
}

void PrintTo(JsonText text, std::ostream* out) { *out << text.text(); }

void PrintTo(const OptionalJson& value, std::ostream* out) {
    if (value) {
        *out << (*value).text();
    } else {
        *out << "nullopt";
    }
}

}  // namespace tesmir::core
