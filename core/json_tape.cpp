#include "core/json_tape.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/json.hpp"

namespace tesmir::core {

std::uint32_t JsonTape::member(std::uint32_t object, std::string_view key) const noexcept {
    if (object == kNone || nodes_[object].type != Type::object) return kNone;
    std::uint32_t found = kNone;
    std::uint32_t at = object + 1;
    for (std::uint32_t i = 0; i < nodes_[object].count; ++i) {
        if (string(at) == key) found = at + 1;
        at = after(at + 1);
    }
    return found;
}

std::uint32_t JsonTape::first_element(std::uint32_t array) const noexcept {
    if (array == kNone || nodes_[array].type != Type::array || nodes_[array].count == 0) return kNone;
    return array + 1;
}

void JsonTape::write_sorted(std::uint32_t index, std::string& out) const { write_value(index, out, 0); }

void JsonTape::write_value(std::uint32_t index, std::string& out, std::size_t depth) const {
    const Node& n = nodes_[index];
    switch (n.type) {
        case Type::null: out += "null"; return;
        case Type::boolean: out += n.boolean ? "true" : "false"; return;
        case Type::unsigned_integer:
        case Type::signed_integer: {
            std::array<char, 24> digits;
            const auto result = n.type == Type::unsigned_integer
                                    ? std::to_chars(digits.data(), digits.data() + digits.size(), n.unsigned_value)
                                    : std::to_chars(digits.data(), digits.data() + digits.size(), n.signed_value);
            out.append(digits.data(), result.ptr);
            return;
        }
        case Type::floating: {
            // The tree's writer's own digits, so both forms agree to the byte.
            std::array<char, 64> digits;
            char* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), n.float_value);
            out.append(digits.data(), end);
            return;
        }
        case Type::string:
            if (n.in_storage) {
                append_json_string(out, string(index));
            } else {
                // A view holds no escape, no control character and only valid
                // UTF-8: it is written as it stands.
                out += '"';
                out.append(n.text, n.size);
                out += '"';
            }
            return;
        case Type::array: {
            out += '[';
            std::uint32_t at = index + 1;
            for (std::uint32_t i = 0; i < n.count; ++i) {
                if (i != 0) out += ',';
                write_value(at, out, depth + 1);
                at = after(at);
            }
            out += ']';
            return;
        }
        case Type::object:
            write_object(index, out, depth);
            return;
    }
}

void JsonTape::write_object(std::uint32_t index, std::string& out, std::size_t depth) const {
    const Node& n = nodes_[index];
    if (order_.size() <= depth) order_.resize(depth + 1);
    std::vector<std::uint32_t>& keys = order_[depth];
    keys.clear();
    std::uint32_t at = index + 1;
    bool sorted = true;
    for (std::uint32_t i = 0; i < n.count; ++i) {
        if (!keys.empty() && !(string(keys.back()) < string(at))) sorted = false;
        keys.push_back(at);
        at = after(at + 1);
    }
    if (!sorted) {
        // By key, then by place, so that a repeated key keeps the value it
        // was given last.
        std::sort(keys.begin(), keys.end(), [&](std::uint32_t a, std::uint32_t b) {
            const int order = string(a).compare(string(b));
            return order < 0 || (order == 0 && a < b);
        });
        std::size_t kept = 0;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i + 1 < keys.size() && string(keys[i]) == string(keys[i + 1])) continue;
            keys[kept++] = keys[i];
        }
        keys.resize(kept);
    }
    out += '{';
    // Indexed afresh each time: deeper objects may grow the list of lists.
    for (std::size_t i = 0; i < order_[depth].size(); ++i) {
        const std::uint32_t key = order_[depth][i];
        if (i != 0) out += ',';
        write_value(key, out, depth + 1);
        out += ':';
        write_value(key + 1, out, depth + 1);
    }
    out += '}';
}

}  // namespace tesmir::core
