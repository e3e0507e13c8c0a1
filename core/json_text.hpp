// JSON values kept as text: the compact form with every object's keys in
// sorted byte order, which is exactly how the system writes a generic value.
// A profile's raw Xray configuration and the engine documents are kept this
// way, so writing them is a copy rather than a walk over a tree.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/optional_text.hpp"

namespace tesmir::core {

// A view of such a text.
class JsonText {
public:
    constexpr JsonText() noexcept = default;
    constexpr explicit JsonText(std::string_view canonical) noexcept : text_(canonical) {}

    [[nodiscard]] constexpr std::string_view text() const noexcept { return text_; }
    [[nodiscard]] constexpr bool is_object() const noexcept { return !text_.empty() && text_.front() == '{'; }
    // The value as a tree, for callers that inspect it.
    [[nodiscard]] Json to_json() const;

    friend bool operator==(JsonText a, JsonText b) noexcept { return a.text_ == b.text_; }
    friend bool operator==(JsonText a, const Json& b) { return a.text_ == to_compact_json(b); }
    friend void PrintTo(JsonText text, std::ostream* out);

private:
    std::string_view text_;
};

// A JSON value owned as such a text: the engine documents.
class JsonDocument {
public:
    JsonDocument() = default;
    explicit JsonDocument(const Json& value) : text_(to_compact_json(value)) {}
    // `canonical` must already be in the sorted compact form.
    [[nodiscard]] static JsonDocument from_canonical(std::string canonical) {
        JsonDocument out;
        out.text_ = std::move(canonical);
        return out;
    }

    [[nodiscard]] std::string_view text() const noexcept { return text_; }
    [[nodiscard]] JsonText view() const noexcept { return JsonText(text_); }
    [[nodiscard]] Json to_json() const { return view().to_json(); }
    // A member of the document's top-level object as a tree, for callers
    // that inspect one; null when there is none.
    [[nodiscard]] Json at(std::string_view key) const;

    friend bool operator==(const JsonDocument& a, const JsonDocument& b) noexcept { return a.text_ == b.text_; }
    friend bool operator==(const JsonDocument& a, const Json& b) { return a.view() == b; }
    friend void PrintTo(const JsonDocument& document, std::ostream* out);

private:
    std::string text_;
};

// The writers of json.hpp for values held as text.
void append_compact_json(std::string& out, const JsonDocument& value);
[[nodiscard]] std::string to_compact_json(const JsonDocument& value);
[[nodiscard]] std::string to_indented_json(const JsonDocument& value);
[[nodiscard]] std::string to_indented_json(JsonText value);

// Calls f(key, key_text, value) for each member of a JSON object held as
// text, in their order: the decoded key, the key as written (quoted) and the
// value's text.
void for_each_member(JsonText object, const std::function<void(std::string_view, std::string_view, JsonText)>& f);

// An optional JSON value held as such a text; one pointer when absent.
class OptionalJson {
public:
    OptionalJson() noexcept = default;
    OptionalJson(std::nullopt_t) noexcept {}
    OptionalJson(const Json& value) : text_(to_compact_json(value)) {}
    // `canonical` must already be in the sorted compact form.
    [[nodiscard]] static OptionalJson from_canonical(std::string_view canonical) {
        OptionalJson out;
        out.text_.assign(canonical);
        return out;
    }

    OptionalJson& operator=(std::nullopt_t) noexcept {
        text_.reset();
        return *this;
    }
    void reset() noexcept { text_.reset(); }

    [[nodiscard]] bool has_value() const noexcept { return text_.has_value(); }
    explicit operator bool() const noexcept { return text_.has_value(); }
    [[nodiscard]] JsonText operator*() const noexcept { return JsonText(*text_); }
    struct Arrow {
        JsonText view;
        const JsonText* operator->() const noexcept { return &view; }
    };
    [[nodiscard]] Arrow operator->() const noexcept { return Arrow{**this}; }

    friend bool operator==(const OptionalJson& a, const OptionalJson& b) noexcept { return a.text_ == b.text_; }
    friend bool operator==(const OptionalJson& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend bool operator==(const OptionalJson& a, const Json& b) { return a.has_value() && *a == b; }
    friend void PrintTo(const OptionalJson& value, std::ostream* out);

private:
    OptionalText text_;
};

}  // namespace tesmir::core
