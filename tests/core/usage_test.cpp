#include "core/usage.hpp"

#include <gtest/gtest.h>

namespace tesmir::core {
namespace {

TEST(ParseUserinfo, Cases) {
    struct Case {
        std::string_view header;
        std::string_view json;
    };
    const Case cases[] = {
        {"upload=100; download=200; total=1000; expire=500", R"({"used":300,"total":1000,"expire":500})"},
        {"upload = 5 ;download=7", R"({"used":12,"total":null,"expire":null})"},
        {"\xC2\xA0upload=\xE3\x80\x80" "5\t;download=7", R"({"used":12,"total":null,"expire":null})"},
        {"Upload=5", R"({"used":0,"total":null,"expire":null})"},
        {"", R"({"used":0,"total":null,"expire":null})"},
        // Absent total and expiry.
        {"total=0; expire=0", R"({"used":0,"total":null,"expire":null})"},
        {"total=abc", R"({"used":0,"total":null,"expire":null})"},
        {"total=", R"({"used":0,"total":null,"expire":null})"},
        {"total=18446744073709551616", R"({"used":0,"total":null,"expire":null})"},
        {"total=18446744073709551615", R"({"used":0,"total":18446744073709551615,"expire":null})"},
        {"total=1 000", R"({"used":0,"total":null,"expire":null})"},
        {"total=1,000", R"({"used":0,"total":null,"expire":null})"},
        // Signs and digits.
        {"expire=-1", R"({"used":0,"total":null,"expire":-1})"},
        {"expire=+5", R"({"used":0,"total":null,"expire":5})"},
        {"expire=1.7e9", R"({"used":0,"total":null,"expire":null})"},
        {"expire=-", R"({"used":0,"total":null,"expire":null})"},
        {"expire=+-5", R"({"used":0,"total":null,"expire":null})"},
        {"expire=9223372036854775807", R"({"used":0,"total":null,"expire":9223372036854775807})"},
        {"expire=-9223372036854775808", R"({"used":0,"total":null,"expire":-9223372036854775808})"},
        {"expire=9223372036854775808", R"({"used":0,"total":null,"expire":null})"},
        {"expire=-9223372036854775809", R"({"used":0,"total":null,"expire":null})"},
        {"upload=-7", R"({"used":0,"total":null,"expire":null})"},
        {"upload=+7", R"({"used":7,"total":null,"expire":null})"},
        {"upload=007", R"({"used":7,"total":null,"expire":null})"},
        {"upload=+", R"({"used":0,"total":null,"expire":null})"},
        // A later value replaces an earlier one, even an unreadable one.
        {"upload=5;upload=x", R"({"used":0,"total":null,"expire":null})"},
        {"upload=x;upload=5", R"({"used":5,"total":null,"expire":null})"},
        // Only ";" separates, and only the first "=" splits.
        {"download=5=6", R"({"used":0,"total":null,"expire":null})"},
        {"upload=1, download=2", R"({"used":0,"total":null,"expire":null})"},
        {"foo;;upload=1;", R"({"used":1,"total":null,"expire":null})"},
        {"=5;upload", R"({"used":0,"total":null,"expire":null})"},
        // The sum saturates instead of wrapping around.
        {"upload=18446744073709551615; download=1", R"({"used":18446744073709551615,"total":null,"expire":null})"},
        {"upload=18446744073709551000; download=615", R"({"used":18446744073709551615,"total":null,"expire":null})"},
        {"upload=9223372036854775808; download=9223372036854775808", R"({"used":18446744073709551615,"total":null,"expire":null})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(usage_to_json(parse_userinfo(c.header)), c.json) << c.header;
    }
}

TEST(ParseUserinfo, AppendsToOutput) {
    std::string out = "x";
    usage_to_json(SubscriptionUsage{3, 10, -2}, out);
    EXPECT_EQ(out, R"(x{"used":3,"total":10,"expire":-2})");
}

TEST(ParseUserinfo, LongHeaderStaysLinear) {
    // A provider bug or an attack: millions of pieces; the last one counts.
    std::string header;
    for (int i = 0; i < 200000; ++i) header += "upload=99999999999999999999999;";
    header += "upload=" + std::string(100000, '0') + "42";
    EXPECT_EQ(parse_userinfo(header).used, 42U);
}

}  // namespace
}  // namespace tesmir::core
