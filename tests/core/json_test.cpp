/*
 * Tests parse_json, the member-by-member JsonReader and the compact, indented and string writers.
 * The JSONTestSuite fixtures must be accepted, refused or refused by policy according to their
 * name prefix. Error texts are compared whole, with their line and column, so any change in
 * wording or position fails. Further tests pin the nesting limit kJsonMaxDepth, number kinds and
 * rounding, escapes and repeated keys. They also check that the reader reports parse_json's own
 * errors and that append_json_string matches the value writer, with ill-formed UTF-8 written as
 * U+FFFD.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace tesmir::core {
namespace {

// Success maps to "(parsed)", so a case that expects an error text fails with a readable
// difference instead of dereferencing an empty error.
std::string error_text(std::string_view input) {
    auto parsed = parse_json(input);
    return parsed ? std::string("(parsed)") : parsed.error().text();
}

// ---------------------------------------------------------------------------
// Conformance: JSONTestSuite.

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The file is opened in binary mode and read whole through istreambuf_iterator, so CR LF, BOMs
    // and invalid bytes reach the parser unchanged.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Implementation-defined cases that our policies (no invalid UTF-8, nesting
// under 128) decide: they must be refused.
const std::set<std::string> kRefusedByPolicy = {
    "i_structure_500_nested_arrays.json",
    "i_string_UTF-16LE_with_BOM.json",
    "i_string_utf16BE_no_BOM.json",
    "i_string_utf16LE_no_BOM.json",
    "i_string_UTF-8_invalid_sequence.json",
    "i_string_UTF8_surrogate_U+D800.json",
    "i_string_invalid_utf-8.json",
    "i_string_iso_latin_1.json",
    "i_string_lone_utf8_continuation_byte.json",
    "i_string_not_in_unicode_range.json",
    "i_string_overlong_sequence_2_bytes.json",
    "i_string_overlong_sequence_6_bytes.json",
    "i_string_overlong_sequence_6_bytes_null.json",
    "i_string_truncated-utf-8.json",
};

// Files named y_ must parse and read back as the same value, and files named n_ must fail. An i_
// file is checked only when it is listed in kRefusedByPolicy; any other i_ file may go either way.
TEST(JsonConformance, TestSuiteParsing) {
    const std::filesystem::path dir =
        std::filesystem::path(TESMIR_CONFORMANCE_DIR) / "json" / "test_parsing";
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    // directory_iterator gives no fixed order, so sorting makes the sequence of traces and the
    // first failure the same on every run.
    std::sort(files.begin(), files.end());
    // Guards against a missing or partly fetched fixtures directory passing with nothing tested.
    ASSERT_GE(files.size(), 318u);

    std::size_t policy_hits = 0;
    for (const auto& path : files) {
        const std::string name = path.filename().string();
        const std::string bytes = read_bytes(path);
        // Every failure in this iteration, including those from the nested checks, carries the
        // file name.
        SCOPED_TRACE(name);
        const auto parsed = parse_json(bytes);
        if (name.starts_with("y_")) {
            ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
            // What the writer makes of it reads back as the same value.
            const auto again = parse_json(to_compact_json(*parsed));
            ASSERT_TRUE(again.has_value()) << again.error().text();
            EXPECT_EQ(*again, *parsed);
        } else if (name.starts_with("n_")) {
            EXPECT_FALSE(parsed.has_value());
        } else if (kRefusedByPolicy.contains(name)) {
            // Counting the hits proves that every listed name exists in the directory; a misspelt
            // entry would leave the count short at the end.
            ++policy_hits;
            EXPECT_FALSE(parsed.has_value());
        }
        // The column may be 0, as for an empty input, but it never lies past the text's length in
        // bytes.
        if (!parsed) {
            // Every failure points into the text.
            EXPECT_GE(parsed.error().line, 1u);
            EXPECT_LE(parsed.error().column, bytes.size());
        }
    }
    EXPECT_EQ(policy_hits, kRefusedByPolicy.size());
}

// ---------------------------------------------------------------------------
// Error texts and positions.

struct ErrorCase {
    std::string input;
    std::string text;
};

TEST(JsonParse, ErrorTextsWithPositions) {
    const std::vector<ErrorCase> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"\n\n", "EOF while parsing a value at line 3 column 0"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\\", "EOF while parsing a string at line 1 column 3"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{}{}", "trailing characters at line 1 column 3"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[,1]", "expected value at line 1 column 2"},
        {"'a'", "expected value at line 1 column 1"},
        {"\x0c[]", "expected value at line 1 column 1"},  // form feed is not white space
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"[nul]", "expected ident at line 1 column 5"},
        {"True", "expected value at line 1 column 1"},
        {"\"a\\x\"", "invalid escape at line 1 column 4"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"[\"\xed\xa0\x80\"]", "invalid unicode code point at line 1 column 6"},  // raw surrogate
        {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},        // overlong
        {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"+1", "expected value at line 1 column 1"},
        {".5", "expected value at line 1 column 1"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[-1.5e400]", "number out of range at line 1 column 9"},
        {"[\n1,\n]", "trailing comma at line 3 column 1"},
        {"{\"a\"\n", "EOF while parsing an object at line 2 column 0"},
        {"{\n  \"a\": [1,\n  2,\n  x]}", "expected value at line 4 column 3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(c.input), c.text) << "input: " << c.input;
    }
}

// A nesting of exactly kJsonMaxDepth levels parses, and one level more fails at the bracket that
// opens it. The 128th '[' sits at column 128.
TEST(JsonParse, NestingLimit) {
    const auto nested = [](std::size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    EXPECT_TRUE(parse_json(nested(kJsonMaxDepth)).has_value());
    EXPECT_EQ(error_text(nested(kJsonMaxDepth + 1)),
              "recursion limit exceeded at line 1 column 128");

    // Objects count the same as arrays.
    std::string objects;
    for (std::size_t i = 0; i < kJsonMaxDepth; ++i) objects += "{\"a\":";
    objects += '1';
    objects.append(kJsonMaxDepth, '}');
    EXPECT_TRUE(parse_json(objects).has_value());
    // The outer '[' takes level 1, so the error comes at the 127th '{'. That is 1 byte for '[',
    // plus 126 repeats of the 5-byte {"a": (630 bytes), plus 1, giving column 632.
    EXPECT_EQ(error_text(std::string("[").append(objects).append("]")),
              "recursion limit exceeded at line 1 column 632");

    // Far past the limit: refused early, no stack exhaustion.
    EXPECT_EQ(error_text(std::string(100000, '[')),
              "recursion limit exceeded at line 1 column 128");
    // With only '{', the key is missing at the second byte, so the key error wins long before
    // depth matters.
    EXPECT_EQ(error_text(std::string(100000, '{')), "key must be a string at line 1 column 2");
    std::string open_objects;
    // Levels alternate between objects and arrays and never close. Only the failure is checked
    // here, not its text.
    for (int i = 0; i < 100000; ++i) open_objects += "{\"\":[";
    EXPECT_FALSE(parse_json(open_objects).has_value());

    // Leaving a level frees it: many siblings at the deepest level are fine.
    std::string wide = std::string(kJsonMaxDepth - 1, '[');
    for (int i = 0; i < 50; ++i) wide += "[],";
    wide += "[]";
    wide.append(kJsonMaxDepth - 1, ']');
    EXPECT_TRUE(parse_json(wide).has_value());
}

// ---------------------------------------------------------------------------
// Values.

TEST(JsonParse, NumberKinds) {
    struct NumberCase {
        std::string input;
        Json::value_t kind;
    };
    // Non-negative integers are unsigned and negative ones are signed. A fraction or exponent
    // makes a float. So does an integer past UINT64_MAX or below INT64_MIN, and so does "-0",
    // which keeps its sign only as a float.
    const std::vector<NumberCase> cases = {
        {"443", Json::value_t::number_unsigned},
        {"0", Json::value_t::number_unsigned},
        {"18446744073709551615", Json::value_t::number_unsigned},
        {"-1", Json::value_t::number_integer},
        {"-9223372036854775808", Json::value_t::number_integer},
        {"443.0", Json::value_t::number_float},
        {"4e2", Json::value_t::number_float},
        {"18446744073709551616", Json::value_t::number_float},
        {"-9223372036854775809", Json::value_t::number_float},
        {"-0", Json::value_t::number_float},
        {"1e-400", Json::value_t::number_float},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_json(c.input);
        ASSERT_TRUE(parsed.has_value()) << c.input;
        EXPECT_EQ(parsed->type(), c.kind) << c.input;
    }

    EXPECT_EQ(parse_json("443")->get<std::uint64_t>(), 443u);
    EXPECT_EQ(parse_json("18446744073709551615")->get<std::uint64_t>(), UINT64_MAX);
    EXPECT_EQ(parse_json("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
    EXPECT_EQ(parse_json("18446744073709551616")->get<double>(), 18446744073709551616.0);
    // -9223372036854775809 has no exact double, so it rounds to -2^63.
    EXPECT_EQ(parse_json("-9223372036854775809")->get<double>(), -9223372036854775808.0);
    EXPECT_TRUE(std::signbit(parse_json("-0")->get<double>()));
    EXPECT_TRUE(std::signbit(parse_json("-1e-400")->get<double>()));
    // Underflow quietly becomes zero (signed, as the line above shows), while overflow such as
    // 1.8e308 is an error.
    EXPECT_EQ(parse_json("1e-400")->get<double>(), 0.0);
    // Correctly rounded, also for long mantissas and the edges of the range.
    EXPECT_EQ(parse_json("0.1")->get<double>(), 0.1);
    EXPECT_EQ(parse_json("2.2250738585072014e-308")->get<double>(), 2.2250738585072014e-308);
    EXPECT_EQ(parse_json("1.7976931348623157e308")->get<double>(), 1.7976931348623157e308);
    EXPECT_EQ(parse_json("4.9e-324")->get<double>(), 4.9e-324);
    EXPECT_EQ(parse_json("123456789012345678901234567890")->get<double>(), 1.2345678901234568e29);
    EXPECT_EQ(parse_json("0.30000000000000004441")->get<double>(), 0.30000000000000004);
    EXPECT_EQ(error_text("1.8e308"), "number out of range at line 1 column 7");
    EXPECT_EQ(error_text("-1e999999999999999999"),
              "number out of range at line 1 column 21");
    // A zero mantissa with a huge exponent is plain 0, not out of range, so the exponent alone
    // does not decide the range.
    EXPECT_EQ(parse_json("0e999999999999999999")->get<double>(), 0.0);
}

TEST(JsonParse, StringsAndEscapes) {
    struct StringCase {
        std::string input;
        std::string value;
    };
    const std::vector<StringCase> cases = {
        {R"("")", ""},
        {R"("plain")", "plain"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u00e9\u00E9")", "A\xC3\xA9\xC3\xA9"},
        {R"("\u0000")", std::string(1, '\0')},
        {R"("\u20AC")", "\xE2\x82\xAC"},
        {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},  // a surrogate pair makes one code point
        {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
        {"\"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\"",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"\"\xF0\x9F\x98\x80 mixed \\n with a long enough run of plain text\"",
         "\xF0\x9F\x98\x80 mixed \n with a long enough run of plain text"},
        {"\"\x7f\"", "\x7f"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_json(c.input);
        ASSERT_TRUE(parsed.has_value()) << c.input << ": " << parsed.error().text();
        ASSERT_TRUE(parsed->is_string()) << c.input;
        EXPECT_EQ(parsed->get_ref<const std::string&>(), c.value) << c.input;
    }
}

TEST(JsonParse, ObjectsAndArrays) {
    const auto parsed = parse_json(
        " \t\r\n{\"b\": [1, -2, 3.5, true, false, null, \"s\", {}, []], \"a\": {\"x\": {\"y\": 1}}}\n");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    // Leading and trailing white space is dropped, and the compact writer sorts object keys.
    EXPECT_EQ(to_compact_json(*parsed),
              R"({"a":{"x":{"y":1}},"b":[1,-2,3.5,true,false,null,"s",{},[]]})");

    // The last of repeated keys wins, whatever the earlier value held.
    const auto repeated = parse_json(R"({"a":[1,2],"b":0,"a":{"c":3},"a":7})");
    ASSERT_TRUE(repeated.has_value());
    // A later duplicate replaces an earlier one whatever its type, so the array and then the
    // object under "a" both give way to 7.
    EXPECT_EQ(*repeated, Json::parse(R"({"a":7,"b":0})"));

    // Keys are compared after unescaping, byte for byte.
    const auto escaped_keys = parse_json(R"({"k":1,"\u006b":2,"K":3})");
    ASSERT_TRUE(escaped_keys.has_value());
    EXPECT_EQ(escaped_keys->size(), 2u);
    EXPECT_EQ((*escaped_keys)["k"], 2);
}

// ---------------------------------------------------------------------------
// The member-by-member reader.

TEST(JsonReader, WalksTopLevelObjectInOrder) {
    JsonReader reader(R"( {"state":"on", "extra":{"deep":[1,{"x":null}]}, "kind" : "status"} )");
    // The next significant character, here '{', tells the caller which entering call to make.
    EXPECT_EQ(reader.skip_white_space(), '{');
    ASSERT_TRUE(reader.enter_object().has_value());
    // Inside the top object the depth is 1, and it returns to 0 once next_member_key meets the
    // closing '}'.
    EXPECT_EQ(reader.depth(), 1u);
    std::vector<std::pair<std::string, Json>> members;
    for (;;) {
        auto key = reader.next_member_key();
        ASSERT_TRUE(key.has_value()) << key.error().text();
        // The result is an error, nullopt at the end of the object, or the key.
        if (!*key) break;
        // Here the colon is consumed together with the value, which comes back as a whole Json
        // subtree.
        auto value = reader.read_member_value();
        ASSERT_TRUE(value.has_value()) << value.error().text();
        members.emplace_back(**key, *value);
    }
    EXPECT_EQ(reader.depth(), 0u);
    EXPECT_TRUE(reader.finish().has_value());
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].first, "state");
    EXPECT_EQ(members[1].first, "extra");
    EXPECT_EQ(members[1].second, Json::parse(R"({"deep":[1,{"x":null}]})"));
    EXPECT_EQ(members[2].first, "kind");
    EXPECT_EQ(members[2].second, "status");
}

TEST(JsonReader, WalksArrayAndNestedContainers) {
    JsonReader reader(R"(["status",{"a":[]},null])");
    ASSERT_TRUE(reader.enter_array().has_value());
    ASSERT_TRUE(reader.next_element().value());
    EXPECT_EQ(reader.read_value().value(), "status");
    ASSERT_TRUE(reader.next_element().value());
    ASSERT_TRUE(reader.enter_object().has_value());
    EXPECT_EQ(reader.next_member_key().value(), "a");
    // When a member's value is to be walked rather than read whole, the colon must be consumed
    // explicitly before entering the nested container.
    ASSERT_TRUE(reader.expect_colon().has_value());
    ASSERT_TRUE(reader.enter_array().has_value());
    // The outer array, the object and the inner array make three levels.
    EXPECT_EQ(reader.depth(), 3u);
    // Returning false at ']' closes the inner array. The following nullopt closes the object and
    // drops back into the outer array.
    EXPECT_FALSE(reader.next_element().value());
    EXPECT_EQ(reader.next_member_key().value(), std::nullopt);
    ASSERT_TRUE(reader.next_element().value());
    EXPECT_EQ(reader.read_value().value(), nullptr);
    EXPECT_FALSE(reader.next_element().value());
    // This passes only because every container has been closed and nothing follows.
    EXPECT_TRUE(reader.finish().has_value());
}

TEST(JsonReader, ReportsTheSameErrorsAsParse) {
    const auto walk = [](std::string_view text) -> std::string {
        JsonReader reader(text);
        if (auto entered = reader.enter_object(); !entered) return entered.error().text();
        for (;;) {
            auto key = reader.next_member_key();
            if (!key) return key.error().text();
            if (!*key) break;
            if (auto value = reader.read_member_value(); !value) return value.error().text();
        }
        if (auto end = reader.finish(); !end) return end.error().text();
        return "(parsed)";
    };
    // Each text must give the same result as parse_json, including "(parsed)" for the last one.
    for (const std::string text :
         {"{\"a\":1,}", "{\"a\":1 \"b\":2}", "{\"a\" 1}", "{1:2}", "{\"a\":1", "{}{}", "{", "",
          "{\"a\":[1,]}", "{\"a\":1,\"b\":{}}"}) {
        EXPECT_EQ(walk(text), error_text(text)) << text;
    }
    // The walk counts its own object as level 1.
    const std::string deep = std::string("{\"a\":")
                                 .append(kJsonMaxDepth, '[')
                                 .append(kJsonMaxDepth, ']')
                                 .append("}");
    // The object counts as level 1, so the 127th '[' passes the limit. The 5 bytes of {"a": plus
    // 127 brackets give column 132.
    EXPECT_EQ(walk(deep), "recursion limit exceeded at line 1 column 132");
    EXPECT_EQ(walk(deep), error_text(deep));

    JsonReader reader("{\"kind\": 5}");
    ASSERT_TRUE(reader.enter_object().has_value());
    ASSERT_EQ(reader.next_member_key().value(), "kind");
    ASSERT_TRUE(reader.read_member_value().has_value());
    // error_here points at the last byte consumed, the '5' at column 10, and error_at_next at the
    // following byte, the '}' at column 11.
    EXPECT_EQ(reader.error_here("invalid type").text(), "invalid type at line 1 column 10");
    EXPECT_EQ(reader.error_at_next("x").text(), "x at line 1 column 11");
}

// ---------------------------------------------------------------------------
// Writers.

TEST(JsonWrite, CompactAndIndentedForms) {
    const Json value = Json::parse(R"({"z":1,"a":[],"m":{},"b":[1,{"d":null,"c":443.0}],"s":"x\ny"})");
    // Keys come out sorted, a float keeps its ".0" as in 443.0, and the newline is written as an
    // escape.
    EXPECT_EQ(to_compact_json(value),
              R"({"a":[],"b":[1,{"c":443.0,"d":null}],"m":{},"s":"x\ny","z":1})");
    // Indentation is two spaces per level with ": " between key and value. Empty containers stay
    // as "[]" or "{}", and no newline follows the last brace.
    EXPECT_EQ(to_indented_json(value),
              "{\n"
              "  \"a\": [],\n"
              "  \"b\": [\n"
              "    1,\n"
              "    {\n"
              "      \"c\": 443.0,\n"
              "      \"d\": null\n"
              "    }\n"
              "  ],\n"
              "  \"m\": {},\n"
              "  \"s\": \"x\\ny\",\n"
              "  \"z\": 1\n"
              "}");
    EXPECT_EQ(to_indented_json(Json::object()), "{}");
    EXPECT_EQ(to_indented_json(Json::array()), "[]");

    std::string out = "prefix:";
    append_compact_json(out, Json::parse(R"([-1,18446744073709551615,0.5,"é"])"));
    // The text is appended after what out already holds, not written over it.
    EXPECT_EQ(out, "prefix:[-1,18446744073709551615,0.5,\"é\"]");

    // A string that is not UTF-8 is written with U+FFFD instead of failing.
    EXPECT_EQ(to_compact_json(Json("a\xff" "b")), "\"a\xEF\xBF\xBD" "b\"");
    EXPECT_EQ(to_indented_json(Json{{"k", "\xC3"}}), "{\n  \"k\": \"\xEF\xBF\xBD\"\n}");
}

TEST(JsonWrite, StringEscaping) {
    struct EscapeCase {
        std::string input;
        std::string output;
    };
    // In "\xED\xA0\x80" the lead byte ED allows only 80 to 9F next, so each of the three bytes is
    // its own ill-formed part and gets its own U+FFFD. A sequence cut short, such as E2 82 or F0
    // 9F 98, is one part and gets one replacement.
    const std::vector<EscapeCase> cases = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"\"quoted\" \\ back", R"("\"quoted\" \\ back")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f/", "\"\x7f/\""},
        {"\xD0\x9F\xD1\x80\xD0\xB8 \xF0\x9F\x98\x80", "\"\xD0\x9F\xD1\x80\xD0\xB8 \xF0\x9F\x98\x80\""},
        {"a long line of plain text\twith a tab in the middle of it",
         "\"a long line of plain text\\twith a tab in the middle of it\""},
        // Ill-formed UTF-8: one U+FFFD for each maximal ill-formed part.
        {"\xff", "\"\xEF\xBF\xBD\""},
        {"\xE2\x82" "A", "\"\xEF\xBF\xBD" "A\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"ok\xF0\x9F\x98", "\"ok\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        // Starting from "[" checks that append_json_string appends rather than replacing the
        // contents.
        std::string out = "[";
        append_json_string(out, c.input);
        EXPECT_EQ(out, std::string("[").append(c.output)) << c.input;
    }
}

// append_json_string and the value writer must agree on every string, or a
// typed record and the same data as a generic value would differ.
TEST(JsonWrite, StringWriterAgreesWithValueWriter) {
    std::uint32_t state = 12345;
    // A linear congruential generator with a fixed seed makes the 3000 inputs the same on every
    // run. The shift drops the weaker low bits.
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    };
    // The alphabet mixes bytes that need escaping, well-formed two- to four-byte characters,
    // truncated sequences, a lone continuation byte, 0xFF, an encoded surrogate, an overlong form
    // and a code point past U+10FFFF.
    const std::string alphabet[] = {"a", "\"", "\\", "\n", "\x01", "\x7f", "\xC3\xA9", "\xE2\x82\xAC",
                                    "\xF0\x9F\x98\x80", "\xC3", "\xE2\x82", "\xF0\x9F", "\x80",
                                    "\xFF", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80",
                                    "plain run of text"};
    for (int i = 0; i < 3000; ++i) {
        std::string input;
        // Between 0 and 11 parts, so the empty string is among the inputs.
        const auto parts = next() % 12;
        for (unsigned p = 0; p < parts; ++p) input += alphabet[next() % std::size(alphabet)];
        std::string ours;
        append_json_string(ours, input);
        ASSERT_EQ(ours, to_compact_json(Json(input))) << "input: " << input;
        // And what is written reads back as the original when it was UTF-8.
        const auto back = parse_json(ours);
        ASSERT_TRUE(back.has_value()) << ours;
        // No piece of the alphabet contains U+FFFD, so its presence in the output means a
        // replacement was made and the original cannot read back.
        if (ours.find("\xEF\xBF\xBD") == std::string::npos) {
            EXPECT_EQ(back->get_ref<const std::string&>(), input);
        }
    }
}

}  // namespace
}  // namespace tesmir::core
