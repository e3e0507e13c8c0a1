// A parsed JSON value as a flat list of nodes, for readers that look at a few
// members of a large document and keep the rest as text. A node is one 64-bit
// word: strings and numbers point into the parsed text (escaped strings into
// the tape's own storage) and containers name the node after their contents,
// so a document costs at most four times its text (a number and a comma, two
// bytes, make one node) however it is shaped. The reader sizes the list from
// the text once a document outgrows a few pages, so it never holds the list
// twice while growing it. Everything is kept from document to document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tesmir::core {

class JsonTape {
public:
    enum class Type : std::uint8_t { null, boolean, number, string, array, object };
    using Index = std::size_t;
    static constexpr Index kNone = static_cast<Index>(-1);

    void clear() noexcept {
        nodes_.clear();
        storage_.clear();
        long_strings_.clear();
        sized_ = false;
    }
    // Clears and gives the memory back, after a document far larger than the next is likely to be.
    void release() noexcept;
    [[nodiscard]] bool empty() const noexcept { return nodes_.empty(); }
    // Bytes the tape holds on to.
    [[nodiscard]] std::size_t capacity_bytes() const noexcept {
        return nodes_.capacity() * sizeof(std::uint64_t) + storage_.capacity() +
               long_strings_.capacity() * sizeof(LongString);
    }

    [[nodiscard]] Type type(Index index) const noexcept { return kTypes[tag(index)]; }
    [[nodiscard]] bool is_true(Index index) const noexcept { return tag(index) == kTrue; }
    // The text of a string node.
    [[nodiscard]] std::string_view string(Index index) const noexcept { return node_string(nodes_[index]); }
    // A number node written as a non-negative integer: its value.
    [[nodiscard]] bool non_negative_integer(Index index, std::uint64_t& value) const noexcept;
    // The index after the node and everything it holds.
    [[nodiscard]] Index after(Index index) const noexcept {
        return tag(index) >= kArray ? static_cast<Index>(nodes_[index] >> kTagBits) : index + 1;
    }

    // The value of an object's member (its last occurrence), or kNone; kNone
    // as well when `object` is kNone or no object.
    [[nodiscard]] Index member(Index object, std::string_view key) const noexcept;
    // An array's first element, or kNone.
    [[nodiscard]] Index first_element(Index array) const noexcept;

    // Appends the value's compact form with every object's keys in sorted
    // byte order (a repeated key keeping its last value): exactly what
    // writing the parsed tree would give.
    void write_sorted(Index index, std::string& out) const;

private:
    friend class JsonReader;

    // The low bits of a node say what it is; the rest is its payload.
    static constexpr unsigned kTagBits = 3;
    enum Tag : std::uint8_t { kNull, kFalse, kTrue, kNumber, kViewString, kStoredString, kArray, kObject };
    static constexpr Type kTypes[8] = {Type::null,   Type::boolean, Type::boolean, Type::number,
                                       Type::string, Type::string,  Type::array,   Type::object};
    // A string's payload: its offset, then its size in the low bits; a size
    // that does not fit (or an offset) is kept aside, the offset then naming it.
    static constexpr unsigned kLengthBits = 20;
    static constexpr std::uint64_t kLongLength = (std::uint64_t{1} << kLengthBits) - 1;
    static constexpr std::uint64_t kMaxShortOffset = std::uint64_t{1} << (64 - kTagBits - kLengthBits);
    struct LongString {
        std::size_t offset;
        std::size_t size;
    };

    // The text of a string node's word.
    [[nodiscard]] std::string_view node_string(std::uint64_t node) const noexcept {
        const std::uint64_t payload = node >> kTagBits;
        std::size_t offset = static_cast<std::size_t>(payload >> kLengthBits);
        std::size_t size = static_cast<std::size_t>(payload & kLongLength);
        if (size == kLongLength) {
            const LongString& s = long_strings_[offset];
            offset = s.offset;
            size = s.size;
        }
        return {((node & ((1U << kTagBits) - 1)) == kViewString ? text_ : storage_.data()) + offset, size};
    }
    [[nodiscard]] unsigned tag(Index index) const noexcept {
        return static_cast<unsigned>(nodes_[index] & ((1U << kTagBits) - 1));
    }
    static std::uint64_t word(Tag tag, std::uint64_t payload) noexcept { return payload << kTagBits | tag; }
    // A number's payload: its offset, then the length of a number whose
    // compact form is its own text (an integer of at most eighteen digits,
    // not -0), or 0.
    static constexpr unsigned kNumberLengthBits = 5;
    static std::uint64_t number_word(std::size_t offset, std::size_t written_length) noexcept {
        return word(kNumber, static_cast<std::uint64_t>(offset) << kNumberLengthBits | written_length);
    }
    [[nodiscard]] std::size_t number_offset(Index index) const noexcept {
        return static_cast<std::size_t>(nodes_[index] >> (kTagBits + kNumberLengthBits));
    }
    // The node of a string at `offset` (into the text or the storage).
    std::uint64_t string_word(Tag tag, std::size_t offset, std::size_t size);

    // A large object's member in the radix sort of its keys.
    struct KeyEntry;
    template <class Write>
    void sort_members(KeyEntry* first, KeyEntry* last, std::size_t from, std::size_t depth, Write& write) const;

    template <class I>
    void write_object(Index index, std::string& out, std::size_t depth, std::vector<std::vector<I>>& orders) const;
    template <class I>
    void write_value(Index index, std::string& out, std::size_t depth, std::vector<std::vector<I>>& orders) const;
    void write_number(Index index, std::string& out) const;
    // The text of a scalar whose compact form is the text it was read from;
    // empty for any other node.
    [[nodiscard]] std::string_view as_written(Index index) const noexcept;

    const char* text_ = nullptr;  // the text the reader reads: views point into it
    std::size_t text_size_ = 0;
    std::vector<std::uint64_t> nodes_;
    std::string storage_;
    std::vector<LongString> long_strings_;
    bool sized_ = false;  // whether the reader has sized the nodes for this document
    // The members of an object being sorted, one list a nesting level.
    mutable std::vector<std::vector<std::uint32_t>> order_;
    mutable std::vector<std::vector<std::size_t>> wide_order_;  // for tapes of 2^32 nodes or more
};

}  // namespace tesmir::core
