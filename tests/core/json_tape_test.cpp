// The tape and the text-held values against the tree they stand in for: the
// same values accepted with the same failures, the same sorted compact text,
// the same indented text.
#include "core/json_tape.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/json_text.hpp"

namespace tesmir::core {
namespace {

// The tape's reading of a text: its sorted compact form, or the failure.
std::string tape_reading(std::string_view text) {
    JsonTape tape;
    JsonReader reader(text);
    if (auto read = reader.read_value(tape); !read) return "error: " + read.error().text();
    if (auto end = reader.finish(); !end) return "error: " + end.error().text();
    std::string out;
    tape.write_sorted(0, out);
    return out;
}

std::string tree_reading(std::string_view text) {
    auto parsed = parse_json(text);
    return parsed ? to_compact_json(*parsed) : "error: " + parsed.error().text();
}

TEST(JsonTape, AgreesWithTheTreeOnTheConformanceSuite) {
    const std::filesystem::path dir = std::filesystem::path(TESMIR_CONFORMANCE_DIR) / "json" / "test_parsing";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        EXPECT_EQ(tape_reading(bytes.str()), tree_reading(bytes.str())) << entry.path().filename();
        ++files;
    }
    EXPECT_GE(files, 318u);
}

TEST(JsonTape, SortsKeysKeepsTheLastOfARepeatedOneAndWritesNumbersAsTheTreeDoes) {
    const std::string_view cases[] = {
        R"({"b":1,"a":2,"b":3})",
        R"({"z":{"y":[{"d":1,"c":2}],"x":{}},"a":[[],{}],"":null,"A":true,"\u0000":false})",
        R"({"\u00e9":1,"é":2,"e\u0301":3,"\ud83d\ude00":4,"\"":5,"\\":6})",
        R"([0,-0,-0.0,1.0,1e5,1E-7,-1.5e-300,123456789012345678901,18446744073709551615,18446744073709551616,)"
        R"(-9223372036854775808,-9223372036854775809,0.1,3.141592653589793238,5e-324,1e-400])",
        R"(["\u0041\/\b\f\n\r\t\u001f\u007f", "plain", "", "\ud83c\uddf3"])",
        " \t\r\n{ \"spaced\" : [ 1 , 2 ] } \n",
        R"({"a":1,})",
        R"({"a" 1})",
        R"([1 2])",
        "[\"\xff\"]",
        "{\"a\":1}x",
    };
    for (const auto text : cases) EXPECT_EQ(tape_reading(text), tree_reading(text)) << text;
    // Integers too long for 64 bits are doubles, and past a double's range no number.
    for (const std::size_t digits : {19U, 20U, 21U, 308U, 309U, 400U}) {
        for (const std::string sign : {"", "-"}) {
            const std::string text = "[" + sign + std::string(digits, '9') + "]";
            EXPECT_EQ(tape_reading(text), tree_reading(text)) << text;
        }
    }
}

// Large objects are sorted by chunks of their keys: keys that are prefixes
// of each other, that hold zero bytes, escapes or multi-byte characters,
// that share long beginnings, and repeated keys (the value given last wins),
// in a shuffled order, come out as the tree writes them.
TEST(JsonTape, LargeObjectsSortAsTheTree) {
    std::vector<std::string> keys = {"", "a", "\\u0000", "a\\u0000", "a\\u0000b", "ab", "\\u00e9", "é", "\\\"", "z"};
    for (int i = 0; i < 300; ++i) {
        keys.push_back("k" + std::to_string(i));
        keys.push_back(std::string(7 * (i % 20), 'x') + std::to_string(i % 50));  // beginnings alike for up to twenty chunks
        keys.push_back("abcdefg" + std::string(i % 9, 'h'));
    }
    std::uint32_t state = 7;
    std::string text = "{";
    for (std::size_t n = 0; n < 3 * keys.size(); ++n) {
        state = state * 1103515245U + 12345U;
        if (n != 0) text += ',';
        text += "\"" + keys[(state >> 8) % keys.size()] + "\":" + std::to_string(n);
    }
    text += "}";
    for (const std::string& t : {text, "[" + text + "," + text + "]", "{\"nested\":" + text + "}"}) {
        EXPECT_EQ(tape_reading(t), tree_reading(t));
    }
}

// Families of keys many enough that their runs are radix sorted at every
// depth: keys alike for one chunk or more, keys that end inside a chunk or
// right at its end, prefixes of each other, zero bytes, one key written
// plainly and escaped, beginnings longer than the chunks the sort reads, the
// empty key; each given two or three times, shuffled; and all of them again
// behind a beginning they share.
TEST(JsonTape, LargeObjectsOfManyAlikeKeysSortAsTheTree) {
    struct Family {
        std::string head;
        int count;
    };
    const Family families[] = {
        {"", 500},                     // short keys, and the empty one
        {"k1000000", 2000},            // the first eight bytes alike
        {"abcdefg", 800},              // a chunk exactly, then more
        {"\\u0000\\u0000x", 600},      // zero bytes
        {"\\u00e9t", 400},             // written escaped ...
        {"ét", 400},                   // ... and plainly: the same keys
        {std::string(130, 'p'), 700},  // alike past every chunk the sort reads
    };
    std::vector<std::string> keys;
    for (const Family& family : families) {
        for (int i = 0; i < family.count; ++i) {
            // Tails of one to seven digits, so that some keys are prefixes of others.
            std::string tail = std::to_string(i * 7919 % 100000);
            tail.resize(1 + static_cast<std::size_t>(i) % 7, '0');
            keys.push_back(family.head + (i % 50 == 0 ? std::string() : tail));
        }
    }
    std::vector<std::string> members;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (std::size_t copy = 0; copy < 2 + i % 2; ++copy) members.push_back(keys[i]);
    }
    std::uint64_t state = 11;
    for (std::size_t i = members.size(); i > 1; --i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        std::swap(members[i - 1], members[(state >> 33) % i]);
    }
    // With no beginning common to all keys, and with one (which one key is whole).
    for (const std::string head : {"", "same beginning "}) {
        std::string text = "{";
        for (std::size_t n = 0; n < members.size(); ++n) {
            if (n != 0) text += ',';
            text += "\"" + head + members[n] + "\":" + std::to_string(n);
        }
        text += "}";
        EXPECT_EQ(tape_reading(text), tree_reading(text)) << head;
    }
}

TEST(JsonTape, NestingLimitAsTheTree) {
    for (const std::size_t levels : {127U, 128U}) {
        const std::string text = std::string(levels, '[') + std::string(levels, ']');
        EXPECT_EQ(tape_reading(text), tree_reading(text)) << levels;
    }
}

TEST(JsonTape, MemberLooksUpTheLastOccurrence) {
    JsonTape tape;
    JsonReader reader(R"({"a":1,"b":{"c":"x"},"a":[2]})");
    ASSERT_TRUE(reader.read_value(tape));
    const auto a = tape.member(0, "a");
    ASSERT_NE(a, JsonTape::kNone);
    EXPECT_EQ(tape.type(a), JsonTape::Type::array);
    EXPECT_EQ(tape.string(tape.member(tape.member(0, "b"), "c")), "x");
    EXPECT_EQ(tape.member(0, "missing"), JsonTape::kNone);
    EXPECT_EQ(tape.member(a, "a"), JsonTape::kNone);
    EXPECT_EQ(tape.member(JsonTape::kNone, "a"), JsonTape::kNone);
}

// Values held as text are written and indented exactly as the tree would be.
TEST(JsonText, DocumentsIndentAndCompareAsTheirTrees) {
    const std::string_view cases[] = {
        "{}", "[]", "null", "\"x\"", "-1.5",
        R"({"a":[1,{},[],{"b":"c:,{}[]\"\\"}],"d":{"e":null,"f":true}})",
        R"([[[]],{"k":[{"x":1}]},"\u00e9"])",
    };
    for (const auto text : cases) {
        const Json tree = *parse_json(text);
        const JsonDocument document(tree);
        EXPECT_EQ(document.text(), to_compact_json(tree));
        EXPECT_EQ(to_indented_json(document), to_indented_json(tree)) << text;
        EXPECT_EQ(document, tree);
        EXPECT_EQ(document.to_json(), tree);
    }
    const JsonDocument document(*parse_json(R"({"b":{"c":[1]},"a":2})"));
    EXPECT_EQ(document.at("b"), *parse_json(R"({"c":[1]})"));
    EXPECT_EQ(document.at("none"), Json());
}

TEST(JsonText, OptionalJsonHoldsTheSortedText) {
    OptionalJson value;
    EXPECT_FALSE(value);
    EXPECT_EQ(value, std::nullopt);
    value = Json::parse(R"({"b":1,"a":[true,null]})");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ((*value).text(), R"({"a":[true,null],"b":1})");
    EXPECT_EQ(value, Json::parse(R"({"a":[true,null],"b":1})"));
    EXPECT_NE(value, Json::parse(R"({"a":[true],"b":1})"));
    const OptionalJson copy = value;
    EXPECT_EQ(copy, value);
    value.reset();
    EXPECT_NE(copy, value);
}

}  // namespace
}  // namespace tesmir::core
