#include "core/json_tape.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "core/json.hpp"

namespace tesmir::core {

void JsonTape::release() noexcept {
    std::vector<std::uint64_t>().swap(nodes_);
    std::string().swap(storage_);
    std::vector<LongString>().swap(long_strings_);
    std::vector<std::vector<std::uint32_t>>().swap(order_);
    std::vector<std::vector<std::size_t>>().swap(wide_order_);
    sized_ = false;
}

std::uint64_t JsonTape::string_word(Tag tag, std::size_t offset, std::size_t size) {
    if (size < kLongLength && offset < kMaxShortOffset) {
        return word(tag, static_cast<std::uint64_t>(offset) << kLengthBits | size);
    }
    long_strings_.push_back({offset, size});
    return word(tag, static_cast<std::uint64_t>(long_strings_.size() - 1) << kLengthBits | kLongLength);
}

JsonTape::Index JsonTape::member(Index object, std::string_view key) const noexcept {
    if (object == kNone || tag(object) != kObject) return kNone;
    Index found = kNone;
    const Index end = after(object);
    for (Index at = object + 1; at < end; at = after(at + 1)) {
        if (string(at) == key) found = at + 1;
    }
    return found;
}

JsonTape::Index JsonTape::first_element(Index array) const noexcept {
    if (array == kNone || tag(array) != kArray || after(array) == array + 1) return kNone;
    return array + 1;
}

bool JsonTape::non_negative_integer(Index index, std::uint64_t& value) const noexcept {
    if (tag(index) != kNumber) return false;
    const std::size_t offset = number_offset(index);
    JsonReader reader(std::string_view(text_ + offset, text_size_ - offset));
    JsonReader::Number number;
    if (!reader.scan_number(number) || number.kind != JsonReader::Number::unsigned_integer) return false;
    value = number.unsigned_value;
    return true;
}

void JsonTape::write_sorted(Index index, std::string& out) const {
    if (nodes_.size() <= std::numeric_limits<std::uint32_t>::max()) {
        write_value(index, out, 0, order_);
    } else {
        write_value(index, out, 0, wide_order_);
    }
}

std::string_view JsonTape::as_written(Index index) const noexcept {
    const auto offset = static_cast<std::size_t>(nodes_[index] >> kTagBits);
    switch (tag(index)) {
        case kNull:
        case kTrue: return {text_ + offset, 4};
        case kFalse: return {text_ + offset, 5};
        case kViewString: {
            // With the quotes around it in the text.
            const std::string_view text = string(index);
            return {text.data() - 1, text.size() + 2};
        }
        case kNumber: {
            const auto length = static_cast<std::size_t>((nodes_[index] >> kTagBits) & ((1U << kNumberLengthBits) - 1));
            return length == 0 ? std::string_view() : std::string_view(text_ + number_offset(index), length);
        }
        default: return {};
    }
}

void JsonTape::write_number(Index index, std::string& out) const {
    const std::size_t offset = number_offset(index);
    JsonReader reader(std::string_view(text_ + offset, text_size_ - offset));
    JsonReader::Number number;
    (void)reader.scan_number(number);  // read once already: it cannot fail
    if (number.kind != JsonReader::Number::floating) {
        out.append(text_ + offset, reader.offset());
        return;
    }
    // The tree's writer's own digits, so both forms agree to the byte.
    std::array<char, 64> digits;
    char* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), number.float_value);
    out.append(digits.data(), end);
}

template <class I>
void JsonTape::write_value(Index index, std::string& out, std::size_t depth, std::vector<std::vector<I>>& orders) const {
    switch (tag(index)) {
        case kNull:
        case kFalse:
        case kTrue:
        case kViewString:
            // A view holds no escape, no control character and only valid
            // UTF-8: it is written as it stands.
            out += as_written(index);
            return;
        case kNumber: {
            const std::string_view own = as_written(index);
            if (own.empty()) {
                write_number(index, out);
            } else {
                out += own;
            }
            return;
        }
        case kStoredString: append_json_string(out, string(index)); return;
        case kArray: {
            // Elements written as they stand in the text go out as one run
            // of it for as long as they follow each other without blanks.
            out += '[';
            const Index end = after(index);
            const char* run = nullptr;
            const char* run_end = nullptr;
            const auto flush = [&] {
                if (run != nullptr) out.append(run, static_cast<std::size_t>(run_end - run));
                run = nullptr;
            };
            for (Index at = index + 1; at < end; at = after(at)) {
                const std::string_view own = as_written(at);
                if (run != nullptr && !own.empty() && own.data() == run_end + 1 && *run_end == ',') {
                    run_end = own.data() + own.size();
                    continue;
                }
                flush();
                if (at != index + 1) out += ',';
                if (own.empty()) {
                    write_value(at, out, depth + 1, orders);
                } else {
                    run = own.data();
                    run_end = own.data() + own.size();
                }
            }
            flush();
            out += ']';
            return;
        }
        default:
            write_object(index, out, depth, orders);
            return;
    }
}

template <class I>
void JsonTape::write_object(Index index, std::string& out, std::size_t depth,
                            std::vector<std::vector<I>>& orders) const {
    if (orders.size() <= depth) orders.resize(depth + 1);
    const Index end = after(index);
    std::size_t members = 0;
    for (Index at = index + 1; at < end; at = after(at + 1)) ++members;
    std::vector<I>& keys = orders[depth];
    keys.clear();
    // Sized at once: a list grown step by step would hold its old and new room together.
    keys.reserve(members);
    bool sorted = true;
    for (Index at = index + 1; at < end; at = after(at + 1)) {
        if (!keys.empty() && !(string(keys.back()) < string(at))) sorted = false;
        keys.push_back(static_cast<I>(at));
    }
    if (!sorted) {
        // By key, then by place, so that a repeated key keeps the value it
        // was given last.
        const auto before = [&](I a, I b) {
            const int order = string(a).compare(string(b));
            return order < 0 || (order == 0 && a < b);
        };
        // A large object is sorted on the keys' first eight bytes held beside
        // their places, which spares most comparisons a look at the text;
        // the room that takes is only spent where the members are long
        // enough for it to stay within the text's own size.
        struct Entry {
            std::uint64_t prefix;
            I key;
        };
        if (keys.size() >= 64 && keys.size() * (sizeof(Entry) + sizeof(I)) <= 2 * text_size_) {
            std::vector<Entry> entries;
            entries.reserve(keys.size());
            for (const I key : keys) {
                const std::string_view text = string(key);
                std::uint64_t prefix = 0;
                for (std::size_t i = 0; i < 8; ++i) {
                    prefix = prefix << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0U);
                }
                entries.push_back({prefix, key});
            }
            std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
                return a.prefix != b.prefix ? a.prefix < b.prefix : before(a.key, b.key);
            });
            for (std::size_t i = 0; i < entries.size(); ++i) keys[i] = entries[i].key;
        } else {
            std::sort(keys.begin(), keys.end(), before);
        }
        std::size_t kept = 0;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i + 1 < keys.size() && string(keys[i]) == string(keys[i + 1])) continue;
            keys[kept++] = keys[i];
        }
        keys.resize(kept);
    }
    out += '{';
    // Indexed afresh each time: deeper objects may grow the list of lists.
    for (std::size_t i = 0; i < orders[depth].size(); ++i) {
        const Index key = orders[depth][i];
        if (i != 0) out += ',';
        write_value(key, out, depth + 1, orders);
        out += ':';
        write_value(key + 1, out, depth + 1, orders);
    }
    out += '}';
}

}  // namespace tesmir::core
