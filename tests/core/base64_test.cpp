/*
 * Tests the Base64 decoders in core. A table of valid and invalid texts runs through base64_decode
 * for each alphabet and padding mode. All 256 byte values, encoded by hand, round-trip through it.
 * A seeded random comparison shows that base64_decode_ignoring_white_space decides each text as
 * base64_decode does on the same text with its white space removed by trim_unicode's rules.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "core/text.hpp"

namespace tesmir::core {
namespace {

// Short names for the two alphabets and the two padding modes used in the tables.
constexpr auto kStd = Base64Alphabet::standard;
constexpr auto kUrl = Base64Alphabet::url_safe;
constexpr auto kPad = Base64Padding::required;
constexpr auto kNoPad = Base64Padding::forbidden;

// A case with bytes set must decode to exactly those bytes; std::nullopt means the decoder must
// refuse the text.
TEST(Base64, DecodesAndRefusesByMode) {
    struct Case {
        std::string_view text;
        Base64Alphabet alphabet;
        Base64Padding padding;
        std::optional<std::string_view> bytes;
    };
    const Case cases[] = {
        // RFC 4648 test vectors, padded and unpadded.
        {"", kStd, kPad, ""},
        {"", kUrl, kNoPad, ""},
        {"Zg==", kStd, kPad, "f"},
        {"Zm8=", kStd, kPad, "fo"},
        {"Zm9v", kStd, kPad, "foo"},
        {"Zm9vYg==", kStd, kPad, "foob"},
        {"Zm9vYmE=", kStd, kPad, "fooba"},
        {"Zm9vYmFy", kStd, kPad, "foobar"},
        {"Zg", kStd, kNoPad, "f"},
        {"Zm8", kUrl, kNoPad, "fo"},
        {"Zm9vYmFy", kUrl, kNoPad, "foobar"},
        // Each alphabet takes only its own two extra symbols.
        {"+/8=", kStd, kPad, "\xFB\xFF"},
        {"-_8=", kUrl, kPad, "\xFB\xFF"},
        {"-_8=", kStd, kPad, std::nullopt},
        {"+/8=", kUrl, kPad, std::nullopt},
        {"+/8", kUrl, kNoPad, std::nullopt},
        // Padding required: canonical or nothing.
        {"Zg", kStd, kPad, std::nullopt},
        {"Zm8", kStd, kPad, std::nullopt},
        {"Zg=", kStd, kPad, std::nullopt},
        {"Zg===", kStd, kPad, std::nullopt},
        {"Z===", kStd, kPad, std::nullopt},
        {"====", kStd, kPad, std::nullopt},
        {"Zm9v====", kStd, kPad, std::nullopt},
        {"Zg=A", kStd, kPad, std::nullopt},
        {"Zg==Zg==", kStd, kPad, std::nullopt},
        {"=Zg=", kStd, kPad, std::nullopt},
        // Padding forbidden: any "=" is an error.
        {"Zg==", kStd, kNoPad, std::nullopt},
        {"Zm8=", kUrl, kNoPad, std::nullopt},
        // A single leftover symbol cannot encode a byte.
        {"Z", kStd, kNoPad, std::nullopt},
        {"Zm9vY", kStd, kNoPad, std::nullopt},
        // Non-zero unused bits in the last symbol.
        {"Zh==", kStd, kPad, std::nullopt},
        {"Zm9=", kStd, kPad, std::nullopt},
        {"Zh", kStd, kNoPad, std::nullopt},
        {"Zm9", kUrl, kNoPad, std::nullopt},
        // Characters outside the alphabet, white space included.
        {"Zm9v\n", kStd, kNoPad, std::nullopt},
        {"Zm 9v", kStd, kNoPad, std::nullopt},
        {"Zm9v.A==", kStd, kPad, std::nullopt},
        {std::string_view("Zm\0v", 4), kStd, kPad, std::nullopt},
        {"Zm\xC3\xA9", kStd, kPad, std::nullopt},
    };
    // SCOPED_TRACE prints the text and the numeric enum values with any failure in this iteration.
    for (const auto& c : cases) {
        const auto got = base64_decode(c.text, c.alphabet, c.padding);
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" alphabet " << static_cast<int>(c.alphabet)
                                        << " padding " << static_cast<int>(c.padding));
        ASSERT_EQ(got.has_value(), c.bytes.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.bytes);
        }
    }
}

TEST(Base64, EveryByteValueSurvives) {
    // All 256 byte values in one text, encoded by hand below.
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    // Each group of up to three bytes packs into 24 bits, zero-filled past the end, and gives n +
    // 1 symbols with '=' filling the rest of four. The last group holds 256 - 85 * 3 = 1 byte, so
    // it ends in two symbols and ==.
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0U);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            // Symbol k takes the six bits at shift 18 - 6k, that is 18, 12, 6 and 0.
            encoded += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 0x3F] : '=';
        }
    }
    EXPECT_EQ(base64_decode(encoded, kStd, kPad), bytes);
    // Only the final group pads, so cutting at the first '=' gives the unpadded form; with no '=',
    // find returns npos and substr keeps the whole string.
    std::string unpadded = encoded.substr(0, encoded.find('='));
    EXPECT_EQ(base64_decode(unpadded, kStd, kNoPad), bytes);
}

// The one-pass decoder that skips white space must decide every text exactly
// as the decoder does on the same text with its white space taken out first.
TEST(Base64, IgnoringWhiteSpaceAgreesWithDecodingTheStrippedText) {
    // The pieces mix symbols of both alphabets, padding, ASCII white space, multi-byte UTF-8
    // sequences that trimming does or does not remove, a colon and an invalid byte. Random joins
    // of them therefore produce valid, invalid and mixed texts.
    const std::string pieces[] = {"A", "Q", "g", "/", "+", "-", "_", "=", "==", "AAAA", "QUJD", "YQ", "YWI", " ", "\r\n",
                                  "\t", "\v\f", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\x83", "\xC2\x85", "\xC2\xA1",
                                  "\xE2\x80\x8B", ":", "\xFF"};
    // Removes what trimming would: every White_Space character, wherever it stands.
    const auto strip = [](std::string_view text) {
        // At each position, tries lengths 1, 2 and 3 and drops the shortest sequence that
        // trim_unicode trims to empty; otherwise it copies one byte and moves on. Three bytes
        // covers the longest white-space piece here.
        std::string out;
        for (std::size_t i = 0; i < text.size();) {
            std::size_t len = 0;
            for (std::size_t n = 1; n <= 3 && len == 0 && i + n <= text.size(); ++n) {
                if (trim_unicode(text.substr(i, n)).empty()) len = n;
            }
            if (len == 0) out += text[i++];
            else i += len;
        }
        return out;
    };
    // A fixed seed and a linear congruential step make the 20000 texts the same on every run; the
    // upper bits are used because the low bits of such a step cycle quickly.
    std::uint32_t state = 2024;
    const auto next = [&state] {
        state = state * 1103515245U + 12345U;
        return state >> 16;
    };
    const Base64Alphabet alphabets[] = {kStd, Base64Alphabet::url_safe};
    const Base64Padding paddings[] = {kPad, kNoPad};
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        // From zero to nine pieces per text, so the empty text is among those compared.
        const unsigned parts = next() % 10;
        for (unsigned p = 0; p < parts; ++p) text += pieces[next() % std::size(pieces)];
        for (const auto alphabet : alphabets) {
            for (const auto padding : paddings) {
                EXPECT_EQ(base64_decode_ignoring_white_space(text, alphabet, padding), base64_decode(strip(text), alphabet, padding))
                    << text;
            }
        }
    }
}

}  // namespace
}  // namespace tesmir::core
