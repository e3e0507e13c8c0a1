// JSON values kept as text: the compact form with every object's keys in
// sorted byte order, which is exactly how the system writes a generic value.
// A profile's raw Xray configuration and the engine documents are kept this
// way, so writing them is a copy rather than a walk over a tree.
#pragma once

#include <cstddef>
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
