// Writing JSON straight to text: compact values member by member, and the
// indented form of a compact text. The engine documents are written this
// way, their members given in sorted key order by construction, so that the
// text is exactly what writing the same generic value would give.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tesmir::core {

class JsonWriter {
public:
    explicit JsonWriter(std::string& out) noexcept : out_(out) {}

    JsonWriter& begin_object() {
        separate();
        out_ += '{';
        open();
        return *this;
    }
    JsonWriter& end_object() {
        out_ += '}';
        --depth_;
        return *this;
    }
    JsonWriter& begin_array() {
        separate();
        out_ += '[';
        open();
        return *this;
    }
    JsonWriter& end_array() {
        out_ += ']';
        --depth_;
        return *this;
    }
    // A member's key; it must need no escaping (the documents' own keys).
    JsonWriter& key(std::string_view name) {
        separate();
        out_ += '"';
        out_ += name;
        out_ += "\":";
        after_key_ = true;
        return *this;
    }
    JsonWriter& string(std::string_view text);
    JsonWriter& number(std::uint64_t value);
    JsonWriter& boolean(bool value) {
        separate();
        out_ += value ? "true" : "false";
        return *this;
    }
    // A value already written as JSON text.
    JsonWriter& raw(std::string_view json) {
        separate();
        out_ += json;
        return *this;
    }

    JsonWriter& member(std::string_view name, std::string_view text) { return key(name).string(text); }
    JsonWriter& member(std::string_view name, const char* text) { return key(name).string(text); }
    JsonWriter& member(std::string_view name, std::uint64_t value) { return key(name).number(value); }
    JsonWriter& member(std::string_view name, bool value) { return key(name).boolean(value); }

private:
    void separate() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        const std::uint64_t bit = std::uint64_t{1} << depth_;
        if (has_items_ & bit) out_ += ',';
        has_items_ |= bit;
    }
    void open() {
        ++depth_;
        has_items_ &= ~(std::uint64_t{1} << depth_);
    }

    std::string& out_;
    std::uint64_t has_items_ = 0;  // one bit a level: whether the open container has an item yet
    unsigned depth_ = 0;
    bool after_key_ = false;
};

// Appends the indented form of a compact JSON text: two spaces a level,
// ": " after keys, {} and [] when empty, as the generic value writer indents.
void append_indented_json(std::string& out, std::string_view compact);

// The end of the value that starts at `pos` in a compact JSON text.
[[nodiscard]] std::size_t compact_value_end(std::string_view compact, std::size_t pos) noexcept;

}  // namespace tesmir::core
