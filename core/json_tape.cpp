#include "core/json_tape.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <cstdint>
#include <limits>
#include <type_traits>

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
        // Most keys differ from `key` in their size, which the node holds.
        const std::uint64_t node = nodes_[at];
        const std::uint64_t size = (node >> kTagBits) & kLongLength;
        if ((size == key.size() || size == kLongLength) && node_string(node) == key) found = at + 1;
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

namespace {

// Radix sorting of a large object's members: each entry holds a member's
// place and seven bytes of its key from some depth on, with the count of the
// key's bytes left there (eight: it goes on past them), so that comparing
// two entries as numbers compares their keys that far. Keys alike that far
// are read on, so a large object is sorted touching each key a few times
// rather than at every comparison.
constexpr std::uint64_t kGoesOn = 8;
// Keys alike for this many chunks are compared whole.
constexpr std::size_t kChunkDepths = 16;
// Objects with fewer members are sorted by comparing their keys.
constexpr std::size_t kRadixFrom = 64;

// The chunk of `key` that begins at byte `from`.
std::uint64_t key_chunk(std::string_view key, std::size_t from) noexcept {
    if (key.size() >= from + 8) {
        std::uint64_t bytes;
        std::memcpy(&bytes, key.data() + from, sizeof bytes);
        if constexpr (std::endian::native == std::endian::little) bytes = __builtin_bswap64(bytes);
        return (bytes & ~std::uint64_t{0xFF}) | kGoesOn;
    }
    std::uint64_t chunk = 0;
    for (std::size_t i = from; i < from + 7; ++i) {
        chunk = chunk << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0U);
    }
    const std::size_t rest = key.size() > from ? key.size() - from : 0;
    return chunk << 8 | std::min<std::uint64_t>(rest, kGoesOn);
}

}  // namespace

#pragma pack(push, 4)
struct JsonTape::KeyEntry {
    std::uint64_t chunk;
    std::uint32_t key;
};
#pragma pack(pop)

namespace {

// How many members ahead the nodes and keys of members met out of the text's
// order are asked for.
constexpr std::ptrdiff_t kKeysAhead = 16;

// Entries ordered by their chunks alone, in place: a radix sort on the
// chunks' bytes from `shift` (the top byte: 56) down; the bytes all entries
// share are passed over at once, and small runs sorted by comparison. Runs
// in order keep the text's order of their members, and runs in falling order
// its reverse, so that keys alike so far are then read on in either.
template <class Entry>
void sort_by_chunk(Entry* first, Entry* last, unsigned shift) {
    constexpr std::ptrdiff_t kCompareBelow = 384;
    const auto rises = [](const Entry& a, const Entry& b) { return a.chunk < b.chunk; };
    if (last - first < kCompareBelow) {
        std::sort(first, last, rises);
        return;
    }
    // Entries in order, or in falling order, are left or turned around.
    if (std::is_sorted(first, last, rises)) return;
    if (std::is_sorted(first, last, [](const Entry& a, const Entry& b) { return a.chunk > b.chunk; })) {
        std::reverse(first, last);
        return;
    }
    std::uint64_t differ = 0;
    for (const Entry* e = first; e != last; ++e) differ |= e->chunk ^ first->chunk;
    differ &= (shift == 56 ? ~std::uint64_t{0} : (std::uint64_t{1} << (shift + 8)) - 1);
    if (differ == 0) return;
    shift = static_cast<unsigned>(63 - std::countl_zero(differ)) / 8 * 8;
    // Counted into four tables in turn, so that a run of entries of one
    // bucket does not wait on its own count.
    std::array<std::array<std::uint32_t, 256>, 4> counts{};
    const Entry* e = first;
    for (; last - e >= 4; e += 4) {
        for (std::size_t k = 0; k < 4; ++k) ++counts[k][(e[k].chunk >> shift) & 0xFF];
    }
    for (; e != last; ++e) ++counts[0][(e->chunk >> shift) & 0xFF];
    std::array<std::size_t, 256> count;
    for (std::size_t b = 0; b < 256; ++b) count[b] = std::size_t{counts[0][b]} + counts[1][b] + counts[2][b] + counts[3][b];
    // Each bucket's next free place and its end; entries are swapped into
    // their buckets until every bucket is full.
    std::array<Entry*, 256> next;
    std::array<Entry*, 256> end;
    Entry* at = first;
    for (std::size_t b = 0; b < 256; ++b) {
        next[b] = at;
        at += count[b];
        end[b] = at;
    }
    for (std::size_t b = 0; b < 256; ++b) {
        while (next[b] != end[b]) {
            Entry moving = *next[b];
            for (std::size_t to = (moving.chunk >> shift) & 0xFF; to != b; to = (moving.chunk >> shift) & 0xFF) {
                std::swap(moving, *next[to]++);
            }
            *next[b]++ = moving;
        }
    }
    if (shift == 0) return;
    Entry* from = first;
    for (std::size_t b = 0; b < 256; ++b) {
        if (count[b] > 1) sort_by_chunk(from, from + count[b], shift - 8);
        from += count[b];
    }
}

}  // namespace

// Sorts the entries and hands each member's place to `write` in the keys'
// order, a repeated key's last one only. A run of keys alike so far is
// finished, and written, while its nodes and keys are still in the cache.
template <class Write>
void JsonTape::sort_members(KeyEntry* first, KeyEntry* last, std::size_t from, std::size_t depth, Write& write) const {
    sort_by_chunk(first, last, 56);
    for (KeyEntry* run = first; run != last;) {
        // Members are met out of the text's order: their nodes, then their
        // keys' bytes, are asked for a few members ahead.
        if (last - run > 2 * kKeysAhead) __builtin_prefetch(&nodes_[run[2 * kKeysAhead].key]);
        if (last - run > kKeysAhead) __builtin_prefetch(string(run[kKeysAhead].key).data());
        KeyEntry* stop = run + 1;
        while (stop != last && stop->chunk == run->chunk) ++stop;
        if (stop - run == 1) {
            write(run->key);
        } else if ((run->chunk & 0xFF) != kGoesOn) {
            // The same key throughout: the one given last is kept.
            write(std::max_element(run, stop, [](const KeyEntry& a, const KeyEntry& b) { return a.key < b.key; })->key);
        } else if (depth + 1 < kChunkDepths) {
            // The nodes first, in a pass that waits on nothing it reads, then the keys' bytes.
            for (KeyEntry* e = run; e != stop; ++e) {
                if (stop - e > 2 * kKeysAhead) __builtin_prefetch(&nodes_[e[2 * kKeysAhead].key]);
                e->chunk = nodes_[e->key];
            }
            for (KeyEntry* e = run; e != stop; ++e) {
                if (stop - e > kKeysAhead) __builtin_prefetch(node_string(e[kKeysAhead].chunk).data() + from + 7);
                e->chunk = key_chunk(node_string(e->chunk), from + 7);
            }
            sort_members(run, stop, from + 7, depth + 1, write);
        } else {
            std::sort(run, stop, [&](const KeyEntry& a, const KeyEntry& b) {
                const int order = string(a.key).compare(string(b.key));
                return order < 0 || (order == 0 && a.key < b.key);
            });
            for (KeyEntry* e = run; e != stop; ++e) {
                if (e + 1 == stop || string(e->key) != string(e[1].key)) write(e->key);
            }
        }
        run = stop;
    }
}

template <class I>
void JsonTape::write_object(Index index, std::string& out, std::size_t depth,
                            std::vector<std::vector<I>>& orders) const {
    const Index end = after(index);
    std::size_t members = 0;
    bool sorted = true;
    for (Index at = index + 1, previous = kNone; at < end; previous = at, at = after(at + 1)) {
        if (previous != kNone && sorted && !(string(previous) < string(at))) sorted = false;
        ++members;
    }
    const auto write_member = [&](Index key, bool first) {
        if (!first) out += ',';
        write_value(key, out, depth + 1, orders);
        out += ':';
        write_value(key + 1, out, depth + 1, orders);
    };
    out += '{';
    if (sorted) {
        // Keys that rise throughout go out as they stand.
        for (Index at = index + 1; at < end; at = after(at + 1)) write_member(at, at == index + 1);
        out += '}';
        return;
    }
    if (members >= kRadixFrom && std::is_same_v<I, std::uint32_t>) {
        std::vector<KeyEntry> entries;
        entries.reserve(members);
        // The keys' common beginning orders nothing: chunks begin after it.
        const std::string_view some_key = string(index + 1);
        std::size_t common = some_key.size();
        for (Index at = index + 1; at < end && common != 0; at = after(at + 1)) {
            const std::string_view key = string(at);
            common = static_cast<std::size_t>(
                std::mismatch(some_key.begin(), some_key.begin() + static_cast<std::ptrdiff_t>(std::min(common, key.size())),
                              key.begin()).first - some_key.begin());
        }
        for (Index at = index + 1; at < end; at = after(at + 1)) {
            entries.push_back({key_chunk(string(at), common), static_cast<std::uint32_t>(at)});
        }
        bool first = true;
        const auto write = [&](std::uint32_t key) {
            write_member(key, first);
            first = false;
        };
        sort_members(entries.data(), entries.data() + entries.size(), common, 0, write);
        out += '}';
        return;
    }
    if (orders.size() <= depth) orders.resize(depth + 1);
    std::vector<I>& keys = orders[depth];
    keys.clear();
    // Sized at once: a list grown step by step would hold its old and new room together.
    keys.reserve(members);
    for (Index at = index + 1; at < end; at = after(at + 1)) keys.push_back(static_cast<I>(at));
    // By key, then by place, so that a repeated key keeps the value it was
    // given last.
    std::sort(keys.begin(), keys.end(), [&](I a, I b) {
        const int order = string(a).compare(string(b));
        return order < 0 || (order == 0 && a < b);
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i + 1 < keys.size() && string(keys[i]) == string(keys[i + 1])) continue;
        keys[kept++] = keys[i];
    }
    keys.resize(kept);
    // Indexed afresh each time: deeper objects may grow the list of lists.
    for (std::size_t i = 0; i < orders[depth].size(); ++i) write_member(orders[depth][i], i == 0);
    out += '}';
}

}  // namespace tesmir::core
