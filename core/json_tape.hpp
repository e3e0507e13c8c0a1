// A parsed JSON value as a flat list of nodes, for readers that look at a few
// members of a large document and keep the rest as text: one vector of nodes
// and one of decoded texts, kept from document to document, in place of a
// tree with an allocation for every member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tesmir::core {

class JsonTape {
public:
    enum class Type : std::uint8_t { null, boolean, string, unsigned_integer, signed_integer, floating, array, object };

    // A value; containers are followed by their contents (an object's members
    // as key then value), and `next` is the index just past the container's
    // last node.
    struct Node {
        Type type = Type::null;
        bool boolean = false;
        bool in_storage = false;  // a string decoded into the tape, not a view of the text
        std::uint32_t next = 0;
        std::uint32_t count = 0;  // members or elements
        union {
            std::uint64_t unsigned_value = 0;
            std::int64_t signed_value;
            double float_value;
            const char* text;     // a view of the parsed text
            std::size_t offset;   // into the tape's storage
        };
        std::size_t size = 0;  // of a string
    };

    static constexpr std::uint32_t kNone = 0xFFFFFFFFU;

    void clear() noexcept {
        nodes_.clear();
        storage_.clear();
    }
    [[nodiscard]] bool empty() const noexcept { return nodes_.empty(); }

    [[nodiscard]] const Node& node(std::uint32_t index) const noexcept { return nodes_[index]; }
    [[nodiscard]] Type type(std::uint32_t index) const noexcept { return nodes_[index].type; }
    // The text of a string node.
    [[nodiscard]] std::string_view string(std::uint32_t index) const noexcept {
        const Node& n = nodes_[index];
        return n.in_storage ? std::string_view(storage_.data() + n.offset, n.size) : std::string_view(n.text, n.size);
    }
    // The index after the node and everything it holds.
    [[nodiscard]] std::uint32_t after(std::uint32_t index) const noexcept {
        const Node& n = nodes_[index];
        return n.type == Type::array || n.type == Type::object ? n.next : index + 1;
    }

    // The value of an object's member (its last occurrence), or kNone; kNone
    // as well when `object` is kNone or no object.
    [[nodiscard]] std::uint32_t member(std::uint32_t object, std::string_view key) const noexcept;
    // An array's first element, or kNone.
    [[nodiscard]] std::uint32_t first_element(std::uint32_t array) const noexcept;

    // Appends the value's compact form with every object's keys in sorted
    // byte order (a repeated key keeping its last value): exactly what
    // writing the parsed tree would give.
    void write_sorted(std::uint32_t index, std::string& out) const;

private:
    friend class JsonReader;

    void write_object(std::uint32_t index, std::string& out, std::size_t depth) const;
    void write_value(std::uint32_t index, std::string& out, std::size_t depth) const;

    std::vector<Node> nodes_;
    std::string storage_;
    // The members of an object being sorted, one list a nesting level.
    mutable std::vector<std::vector<std::uint32_t>> order_;
};

}  // namespace tesmir::core
