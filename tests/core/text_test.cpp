/*
 * Checks the text helpers that the link and subscription parsers rely on: which code points count
 * as white space, trimming them, strict UTF-8 checking, lossy repair, percent decoding, form
 * splitting and ASCII lower-casing. Inputs are mostly byte strings written out by hand. The white
 * space tests instead build their inputs from one list of code points, which `utf8` encodes. Each
 * test runs a table of input and expected output, and prints the input when a case fails.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace tesmir::core;

// UTF-8 form of one code point, to build inputs from the White_Space list.
std::string utf8(char32_t c) {
    // Picks the 1- to 4-byte form by the size of the code point. For example, 0xA0 takes the
    // two-byte branch: 0xC0|(0xA0>>6)=0xC2 and 0x80|(0xA0&0x3F)=0xA0, which gives "\xC2\xA0".
    std::string s;
    if (c < 0x80) {
        s.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        s.push_back(static_cast<char>(0xC0 | (c >> 6)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // Three-byte form. For example, 0x3000 gives 0xE0|3=0xE3, then
        // 0x80|((0x3000>>6)&0x3F)=0x80, then 0x80|0=0x80, so "\xE3\x80\x80".
        s.push_back(static_cast<char>(0xE0 | (c >> 12)));
        s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        s.push_back(static_cast<char>(0xF0 | (c >> 18)));
        s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return s;
}

// These 25 code points are the whole expected set. The first test compares the classifier's total
// against this list's size, so any change to the classifier must also be made here.
const std::vector<char32_t> white_space = {
    0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
    0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

TEST(TextWhiteSpace, ExactlyTheListedCharacters) {
    std::size_t count = 0;
    // Walks every code point, surrogates included. The loop ends because char32_t is at least 32
    // bits wide, so 0x10FFFF+1 does not wrap to 0. A matching count, together with every listed
    // point testing true, proves the set is exactly the list.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (is_unicode_white_space(c)) {
            ++count;
        }
    }
    EXPECT_EQ(count, white_space.size());
    for (const char32_t c : white_space) {
        EXPECT_TRUE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
    }
    // Code points outside the list, including zero-width ones and U+FEFF, must not count as white
    // space even though they show nothing.
    for (const char32_t c : {0x00, 0x1C, 0x1F, 0x180E, 0x200B, 0x200C, 0x2060, 0xFEFF, 0x3001}) {
        EXPECT_FALSE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
    }
}

TEST(TextTrim, EveryWhiteSpaceCharacterOnBothEnds) {
    for (const char32_t c : white_space) {
        const std::string ws = utf8(c);
        SCOPED_TRACE(std::to_string(static_cast<unsigned>(c)));
        // Doubling the character at each end checks that whole runs come off. The single copy
        // between "a" and "b" checks that only the ends are trimmed.
        EXPECT_EQ(trim_unicode(ws + ws + "a" + ws + "b" + ws + ws), "a" + ws + "b");
        EXPECT_EQ(trim_unicode(ws), "");
    }
}

TEST(TextTrim, StopsAtOtherCharactersAndInvalidBytes) {
    const std::string bom = utf8(0xFEFF);
    const std::string nbsp = utf8(0xA0);
    // Trimming removes only complete, valid sequences of listed characters. A lone or truncated
    // byte, an overlong form or another invisible character stops it at that byte and stays in the
    // result.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"abc", "abc"},
        {bom + " vless://x " + bom, bom + " vless://x " + bom},  // U+FEFF is no white space
        {" " + bom + "x ", bom + "x"},
        {"\xA0x\xA0", "\xA0x\xA0"},                     // a lone continuation byte is not U+00A0
        {" \xC2 ", "\xC2"},                              // truncated sequence stays
        {"x\xE2\x80", "x\xE2\x80"},                     // truncated U+2000
        {"x\xF0" + nbsp, "x\xF0"},                      // the lead byte stays, U+00A0 goes
        {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},       // U+200B is not white space
        {nbsp + "\xC0\x80" + nbsp, "\xC0\x80"},         // overlong NUL is neither
    };
    for (const auto& [input, want] : cases) {
        EXPECT_EQ(trim_unicode(input), want) << testing::PrintToString(input);
    }
}

TEST(TextUtf8, StrictValidity) {
    // Rejects overlong forms, surrogates, values above U+10FFFF and sequences cut short. An
    // embedded NUL byte is still valid.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"plain ascii text, long enough for the word loop", true},
        {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", true},
        {"\xF0\x9F\x98\x80", true},          // U+1F600
        {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF
        {"\xEF\xBB\xBF", true},              // U+FEFF
        {"\xF4\x90\x80\x80", false},         // above U+10FFFF
        {"\xED\xA0\x80", false},             // surrogate
        {"\xC0\xAF", false},                 // overlong '/'
        {"\xE0\x80\xAF", false},             // overlong
        {"\xF0\x80\x80\xAF", false},         // overlong
        {"\xC2", false},                     // truncated
        {"abcdefgh\x80", false},             // stray continuation after a word
        {"\xF8\x88\x80\x80\x80", false},     // five-byte form
        {"\xFF", false},
        {std::string("a\0b", 3), true},
    };
    for (const auto& [input, valid] : cases) {
        EXPECT_EQ(is_valid_utf8(input), valid) << testing::PrintToString(input);
    }
}

TEST(TextUtf8, LossyReplacesMaximalSubparts) {
    const std::string r = "\xEF\xBF\xBD";
    // Each maximal subpart of a bad sequence becomes one U+FFFD. For example, "\xE2\x82" is a
    // valid prefix cut short, so it gives one mark. In "\xE0\x80\xAF", E0 may not be followed by
    // 80, so each of the three bytes gives its own mark.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ok \xD0\xBF", "ok \xD0\xBF"},
        {"\x80", r},
        {"\xC3", r},
        {"a\xC3" "b", "a" + r + "b"},
        {"\xE2\x82", r},                                 // one truncated sequence, one mark
        {"\xE2\x82" "a", r + "a"},
        {"\xF0\x9F\x98", r},
        {"\xC0\xAF", r + r},                             // C0 never starts a sequence
        {"\xE0\x80\xAF", r + r + r},                     // E0 80 is no subpart
        {"\xED\xA0\x80", r + r + r},                     // surrogates
        {"\xF4\x90\x80\x80", r + r + r + r},
        {"\xF0\x9F\x98\xF0\x9F\x98\x80", r + "\xF0\x9F\x98\x80"},
        {"\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC"},
        {"\xFE\xFF", r + r},
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
    };
    for (const auto& [input, want] : cases) {
        const std::string got = utf8_lossy(input);
        EXPECT_EQ(got, want) << testing::PrintToString(input);
        // Whatever the input, the repaired output must itself pass the strict check.
        EXPECT_TRUE(is_valid_utf8(got));
    }
}

TEST(TextUtf8, AnyBytesGiveValidText) {
    // Every pair and triple of interesting bytes: no crash and always valid.
    const std::vector<unsigned char> bytes = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                              0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    // This makes 20³ = 8000 three-byte strings, so every mix of lead, continuation and invalid
    // bytes meets every other.
    for (const auto a : bytes) {
        for (const auto b : bytes) {
            for (const auto c : bytes) {
                const std::string s = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
                ASSERT_TRUE(is_valid_utf8(utf8_lossy(s))) << testing::PrintToString(s);
                // Raw invalid bytes without any '%' must also come out as valid text from the
                // percent decoder.
                ASSERT_TRUE(is_valid_utf8(percent_decode_lossy(s))) << testing::PrintToString(s);
            }
        }
    }
}

TEST(TextPercent, DecodesEscapesLossily) {
    const std::string r = "\xEF\xBF\xBD";
    // A '%' not followed by two hex digits is copied as it is, and scanning resumes at the next
    // byte. So in "%%41" the first '%' stays and "%41" becomes 'A'. Decoded bytes go through the
    // same lossy repair, so "%C3" alone gives U+FFFD.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"My%20Server", "My Server"},
        {"a+b", "a+b"},                     // '+' is not a blank here
        {"%41%62", "Ab"},
        {"%e2%9c%93", "\xE2\x9C\x93"},      // lower-case hex
        {"%", "%"},
        {"%4", "%4"},
        {"%zz%4g", "%zz%4g"},
        {"100%", "100%"},
        {"%%41", "%A"},
        {"%FF", r},
        {"%C3", r},
        {"%C3%A9", "\xC3\xA9"},
        {"%00", std::string(1, '\0')},
        {"%2525", "%25"},                   // decoded once only
    };
    for (const auto& [input, want] : cases) {
        EXPECT_EQ(percent_decode_lossy(input), want) << input;
    }
}

TEST(TextForm, PairsInOrder) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Splits on '&' and drops empty pieces. Each piece is split at its first '=' only, and a piece
    // with no '=' gets an empty value. Unlike plain percent decoding, '+' here becomes a blank
    // before the escapes are decoded, so "%2B" still gives a literal plus.
    const std::vector<std::pair<std::string, Pairs>> cases = {
        {"", {}},
        {"&&&", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"sni=x&sni=y", {{"sni", "x"}, {"sni", "y"}}},    // duplicates kept
        {"flag&k=", {{"flag", ""}, {"k", ""}}},         // missing '=' and empty value
        {"=v", {{"", "v"}}},
        {"a=b=c", {{"a", "b=c"}}},                       // split at the first '='
        {"a+b=c+d%2B", {{"a b", "c d+"}}},               // '+' is a blank, %2B a plus
        {"&x=%20y&&", {{"x", " y"}}},
        {"path=%2Fws%3Fed%3D2048", {{"path", "/ws?ed=2048"}}},
        {"bad=%FF&n=%E4%BD%A0", {{"bad", "\xEF\xBF\xBD"}, {"n", "\xE4\xBD\xA0"}}},
        {"alpn=h2,%20,http/1.1,", {{"alpn", "h2, ,http/1.1,"}}},
    };
    for (const auto& [input, want] : cases) {
        EXPECT_EQ(parse_form_urlencoded(input), want) << input;
    }
}

TEST(TextAscii, LowersOnlyAsciiLetters) {
    // Only A–Z change. Bytes of multi-byte UTF-8 letters are left untouched, so non-ASCII capitals
    // keep their case.
    EXPECT_EQ(ascii_lower("VLESS"), "vless");
    EXPECT_EQ(ascii_lower("Hy2+X-Y.Z@[]"), "hy2+x-y.z@[]");
    // Cyrillic capitals and Latin-1 capitals pass through unchanged.
    EXPECT_EQ(ascii_lower("\xD0\x90\xC3\x89Z"), "\xD0\x90\xC3\x89z");
}

}  // namespace
