// Compact optional members for records that are kept by the hundred thousand
// (a large subscription's profiles): an absent text or record costs one
// pointer, not the room of the value it could hold.
#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tesmir::core {

// An optional text: absent, or a text (the empty text counts as present).
// Present texts live in one heap block of their own size.
class OptionalText {
public:
    OptionalText() noexcept = default;
    OptionalText(std::nullopt_t) noexcept {}
    OptionalText(std::string_view text) { assign(text); }
    OptionalText(const char* text) { assign(text); }
    OptionalText(const std::string& text) { assign(text); }
    OptionalText(const std::optional<std::string>& text) {
        if (text) assign(*text);
    }
    OptionalText(const OptionalText& other) {
        if (other) assign(*other);
    }
    OptionalText(OptionalText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    ~OptionalText() { release(); }

    OptionalText& operator=(const OptionalText& other) {
        if (this != &other) {
            if (other) {
                assign(*other);
            } else {
                reset();
            }
        }
        return *this;
    }
    OptionalText& operator=(OptionalText&& other) noexcept {
        if (this != &other) {
            release();
            block_ = std::exchange(other.block_, nullptr);
        }
        return *this;
    }
    OptionalText& operator=(std::nullopt_t) noexcept {
        reset();
        return *this;
    }

    // Makes the text present with these bytes.
    void assign(std::string_view text);
    void reset() noexcept {
        release();
        block_ = nullptr;
    }

    [[nodiscard]] bool has_value() const noexcept { return block_ != nullptr; }
    explicit operator bool() const noexcept { return block_ != nullptr; }

    // The text; only when present.
    [[nodiscard]] std::string_view operator*() const noexcept { return {data(), size()}; }
    [[nodiscard]] std::string_view value() const noexcept { return **this; }
    [[nodiscard]] std::string_view value_or(std::string_view fallback) const noexcept {
        return block_ != nullptr ? **this : fallback;
    }

    // `text->size()` and the like, as on an optional string.
    struct Arrow {
        std::string_view view;
        const std::string_view* operator->() const noexcept { return &view; }
    };
    [[nodiscard]] Arrow operator->() const noexcept { return Arrow{**this}; }

    [[nodiscard]] std::optional<std::string> to_optional() const {
        if (block_ == nullptr) return std::nullopt;
        return std::string(**this);
    }

    friend bool operator==(const OptionalText& a, const OptionalText& b) noexcept {
        if (a.has_value() != b.has_value()) return false;
        return !a.has_value() || *a == *b;
    }
    friend bool operator==(const OptionalText& a, std::nullopt_t) noexcept { return !a.has_value(); }
    template <class S>
        requires(std::convertible_to<const S&, std::string_view> && !std::same_as<S, OptionalText> &&
                 !std::same_as<S, std::nullopt_t>)
    friend bool operator==(const OptionalText& a, const S& text) noexcept {
        return a.has_value() && *a == std::string_view(text);
    }

    // For readable test failures.
    friend void PrintTo(const OptionalText& text, std::ostream* out);

private:
    // The block: the size, then the bytes. Empty present texts share one
    // static block, so they cost no allocation.
    struct Header {
        std::size_t size;
    };

    [[nodiscard]] const char* data() const noexcept { return reinterpret_cast<const char*>(block_ + 1); }
    [[nodiscard]] std::size_t size() const noexcept { return block_->size; }
    void release() noexcept {
        if (block_ != nullptr && block_ != &empty_block_) free_block();
    }
    void free_block() noexcept;

    static Header empty_block_;
    Header* block_ = nullptr;
};

// An optional record kept on the heap: one pointer when absent.
template <class T>
class OptionalBox {
public:
    OptionalBox() noexcept = default;
    OptionalBox(std::nullopt_t) noexcept {}
    OptionalBox(const T& value) : value_(std::make_unique<T>(value)) {}
    OptionalBox(T&& value) : value_(std::make_unique<T>(std::move(value))) {}
    OptionalBox(const std::optional<T>& value) {
        if (value) value_ = std::make_unique<T>(*value);
    }
    OptionalBox(const OptionalBox& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    OptionalBox(OptionalBox&&) noexcept = default;
    OptionalBox& operator=(const OptionalBox& other) {
        if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        return *this;
    }
    OptionalBox& operator=(OptionalBox&&) noexcept = default;
    OptionalBox& operator=(std::nullopt_t) noexcept {
        value_.reset();
        return *this;
    }
    ~OptionalBox() = default;

    template <class... Args>
    T& emplace(Args&&... args) {
        value_ = std::make_unique<T>(std::forward<Args>(args)...);
        return *value_;
    }
    void reset() noexcept { value_.reset(); }

    [[nodiscard]] bool has_value() const noexcept { return value_ != nullptr; }
    explicit operator bool() const noexcept { return value_ != nullptr; }
    [[nodiscard]] const T& operator*() const noexcept { return *value_; }
    [[nodiscard]] T& operator*() noexcept { return *value_; }
    [[nodiscard]] const T* operator->() const noexcept { return value_.get(); }
    [[nodiscard]] T* operator->() noexcept { return value_.get(); }

    friend bool operator==(const OptionalBox& a, const OptionalBox& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a.has_value() || *a == *b;
    }
    friend bool operator==(const OptionalBox& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend bool operator==(const OptionalBox& a, const T& value) { return a.has_value() && *a == value; }

private:
    std::unique_ptr<T> value_;
};

}  // namespace tesmir::core
