// The strict JSON reader: it must accept exactly what nlohmann's strict parse
// accepts (but for the limits it sets on purpose), read the same values, and
// read back what its writers write.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = tesmir::fuzz::as_text(data, size);
    auto ours = tesmir::core::parse_json(text);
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
