// The strict JSON reader: it must accept exactly what nlohmann's strict parse
// accepts (but for the limits it sets on purpose), read the same values, and
// read back what its writers write. Its tape reader, which the Xray import
// reads documents with, must give the tree's values and the tree's failures,
// read whole or an array element by element.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/json_tape.hpp"
#include "fuzz_check.hpp"

namespace {

using tesmir::core::Json;

// Levels of arrays and objects; without recursion, since nlohmann reads
// nesting of any depth.
std::size_t depth_of(const Json& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Json*, std::size_t>> open{{&value, 0}};
    while (!open.empty()) {
        auto [at, level] = open.back();
        open.pop_back();
        if (!at->is_structured()) continue;
        deepest = std::max(deepest, level + 1);
        for (const auto& item : *at) open.emplace_back(&item, level + 1);
    }
    return deepest;
}

// Same value and same kind of number, bit for bit. Against nlohmann one
// difference is allowed: we keep -0 as a negative zero, which it reads as
// the integer 0.
bool same(const Json& ours, const Json& theirs, bool against_nlohmann) {
    if (ours.type() != theirs.type()) {
        return against_nlohmann && ours.is_number_float() && theirs.is_number_integer() &&
               theirs.get<std::int64_t>() == 0 && ours.get<double>() == 0 && std::signbit(ours.get<double>());
    }
    switch (ours.type()) {
        case Json::value_t::number_float:
            return std::bit_cast<std::uint64_t>(ours.get<double>()) == std::bit_cast<std::uint64_t>(theirs.get<double>());
        case Json::value_t::array: {
            if (ours.size() != theirs.size()) return false;
            for (std::size_t i = 0; i < ours.size(); ++i) {
                if (!same(ours[i], theirs[i], against_nlohmann)) return false;
            }
            return true;
        }
        case Json::value_t::object: {
            if (ours.size() != theirs.size()) return false;
            auto a = ours.begin();
            auto b = theirs.begin();
            for (; a != ours.end(); ++a, ++b) {
                if (a.key() != b.key() || !same(*a, *b, against_nlohmann)) return false;
            }
            return true;
        }
        default:
            return ours == theirs;
    }
}

bool identical(const Json& a, const Json& b) { return same(a, b, false); }

using tesmir::core::JsonError;
using tesmir::core::JsonReader;
using tesmir::core::JsonTape;

// Whether the tape's node holds the tree's value, read through the tape's
// own accessors: the same types, texts and numbers, the same elements in
// order, and every key of an object found with its last value.
bool tape_holds(const JsonTape& tape, JsonTape::Index at, const Json& value) {
    std::uint64_t integer = 0;
    const bool is_integer = tape.non_negative_integer(at, integer);
    if (is_integer != value.is_number_unsigned() || (is_integer && integer != value.get<std::uint64_t>())) return false;
    switch (tape.type(at)) {
        case JsonTape::Type::null: return value.is_null();
        case JsonTape::Type::boolean: return value.is_boolean() && tape.is_true(at) == value.get<bool>();
        case JsonTape::Type::string: return value.is_string() && tape.string(at) == value.get_ref<const std::string&>();
        case JsonTape::Type::number: {
            if (!value.is_number()) return false;
            std::string written;
            tape.write_sorted(at, written);
            return written == tesmir::core::to_compact_json(value);
        }
        case JsonTape::Type::array: {
            if (!value.is_array()) return false;
            const JsonTape::Index end = tape.after(at);
            JsonTape::Index element = tape.first_element(at);
            if ((element == JsonTape::kNone) != value.empty()) return false;
            for (const Json& item : value) {
                if (element >= end || !tape_holds(tape, element, item)) return false;
                element = tape.after(element);
            }
            return element == JsonTape::kNone || element == end;
        }
        case JsonTape::Type::object: {
            if (!value.is_object() || tape.first_element(at) != JsonTape::kNone) return false;
            const JsonTape::Index end = tape.after(at);
            for (JsonTape::Index key = at + 1; key < end; key = tape.after(key + 1)) {
                if (tape.type(key) != JsonTape::Type::string || !value.contains(tape.string(key))) return false;
            }
            for (const auto& [key, item] : value.items()) {
                const JsonTape::Index found = tape.member(at, key);
                if (found == JsonTape::kNone || !tape_holds(tape, found, item)) return false;
            }
            return true;
        }
    }
    return false;
}

std::string reading(const std::expected<void, JsonError>& read, const JsonTape& tape) {
    if (!read) return "error: " + read.error().text();
    std::string out;
    tape.write_sorted(0, out);
    return out;
}

std::string reading(const std::expected<Json, JsonError>& read) {
    return read ? tesmir::core::to_compact_json(*read) : "error: " + read.error().text();
}

// The tape's reading of one value against the tree's: both fail with the
// same error, or the tape holds the tree's value and writes its text.
void check_tape(const std::expected<void, JsonError>& read, const JsonTape& tape,
                const std::expected<Json, JsonError>& tree) {
    const bool agree = read.has_value() == tree.has_value() &&
                       (read ? tape_holds(tape, 0, *tree) && reading(read, tape) == reading(tree)
                             : read.error() == tree.error());
    FUZZ_EXPECT(agree, "tape: " + reading(read, tape) + "\n  tree: " + reading(tree));
}

// The whole text on a tape, then an array element by element on one tape
// cleared between them, as the Xray import reads its documents, beside a
// reader that reads each element as a tree: the elements agree, and the walk
// fails where and as the whole text's reading does.
void check_tape_against_tree(std::string_view text, const std::expected<Json, JsonError>& whole) {
    JsonTape tape;
    {
        JsonReader reader(text);
        std::expected<void, JsonError> read = reader.read_value(tape);
        if (read) read = reader.finish();
        check_tape(read, tape, whole);
    }

    JsonReader by_tape(text);
    JsonReader by_tree(text);
    if (by_tape.skip_white_space() != '[' || !by_tape.enter_array()) return;
    by_tree.skip_white_space();
    FUZZ_CHECK(by_tree.enter_array());
    const auto walked = [&]() -> std::expected<void, JsonError> {
        for (;;) {
            auto more = by_tape.next_element();
            FUZZ_CHECK(more == by_tree.next_element());
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return by_tape.finish();
            tape.clear();
            auto read = by_tape.read_value(tape);
            check_tape(read, tape, by_tree.read_value());
            if (!read) return read;
            FUZZ_CHECK(by_tape.offset() == by_tree.offset() && by_tape.depth() == 1);
        }
    }();
    FUZZ_EXPECT(walked.has_value() == whole.has_value() && (walked || walked.error() == whole.error()),
                "walked: " + (walked ? std::string("accepted") : walked.error().text()) + "\n  whole: " + reading(whole));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = tesmir::fuzz::as_text(data, size);
    auto ours = tesmir::core::parse_json(text);
    check_tape_against_tree(text, ours);
    const Json theirs = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);

    if (ours) {
        FUZZ_CHECK(depth_of(*ours) <= tesmir::core::kJsonMaxDepth);
        // What the writers make reads back as the same value.
        const std::string compact = tesmir::core::to_compact_json(*ours);
        auto again = tesmir::core::parse_json(compact);
        FUZZ_EXPECT(again && identical(*again, *ours), compact);
        auto indented = tesmir::core::parse_json(tesmir::core::to_indented_json(*ours));
        FUZZ_CHECK(indented && identical(*indented, *ours));
    } else {
        // The position names a place in the text: a line it has, and a
        // column within that line (0 right after a line feed).
        const auto& error = ours.error();
        FUZZ_CHECK(!error.message.empty());
        std::size_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t i = 0; i < text.size() && line < error.line; ++i) {
            if (text[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        const std::size_t line_end = std::min(text.find('\n', line_start), text.size());
        FUZZ_EXPECT(line == error.line && error.column <= line_end - line_start + 1, error.text());
    }

    // nlohmann skips a byte-order mark, ends the text at a NUL byte and sets
    // no depth limit; we do none of these (a raw NUL is never valid JSON).
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
        FUZZ_CHECK(!ours);
        return 0;
    }
    if (!theirs.is_discarded() && depth_of(theirs) > tesmir::core::kJsonMaxDepth) {
        FUZZ_CHECK(!ours);
        return 0;
    }
    FUZZ_EXPECT(ours.has_value() == !theirs.is_discarded(),
                ours ? std::string("we accept, nlohmann refuses") : "we refuse (" + ours.error().text() + "), nlohmann accepts");
    if (ours) FUZZ_EXPECT(same(*ours, theirs, true), tesmir::core::to_compact_json(*ours) + " vs " + theirs.dump());
    return 0;
}
