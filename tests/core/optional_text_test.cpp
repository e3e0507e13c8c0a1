#include "core/optional_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tesmir::core {
namespace {

// An optional text behaves as std::optional<std::string> does where the
// records use it: absent and empty differ, copies are deep, a text may be
// assigned from a view of itself.
TEST(OptionalText, BehavesAsAnOptionalString) {
    OptionalText absent;
    OptionalText empty = "";
    OptionalText text = std::string("sni.example");
    EXPECT_FALSE(absent.has_value());
    EXPECT_TRUE(empty.has_value());
    EXPECT_NE(absent, empty);
    EXPECT_EQ(absent, std::nullopt);
    EXPECT_EQ(empty, "");
    EXPECT_EQ(text, "sni.example");
    EXPECT_NE(text, "sni.exampl");
    EXPECT_EQ(absent.value_or("chrome"), "chrome");
    EXPECT_EQ(text.value_or("chrome"), "sni.example");
    EXPECT_EQ(text->size(), 11U);

    OptionalText copy = text;
    text.assign((*text).substr(4));  // a view of its own bytes
    EXPECT_EQ(text, "example");
    EXPECT_EQ(copy, "sni.example");
    text.assign("abcdefg");  // same size: written in place
    EXPECT_EQ(text, "abcdefg");

    OptionalText moved = std::move(copy);
    EXPECT_EQ(moved, "sni.example");
    moved = std::nullopt;
    EXPECT_FALSE(moved);
    moved = OptionalText(std::optional<std::string>("x"));
    EXPECT_EQ(moved.to_optional(), std::optional<std::string>("x"));
    EXPECT_EQ(OptionalText(std::optional<std::string>()).to_optional(), std::nullopt);
}

TEST(OptionalBox, HoldsARecordOrNothing) {
    OptionalBox<std::pair<int, int>> box;
    EXPECT_FALSE(box);
    box = std::pair{1, 2};
    ASSERT_TRUE(box);
    EXPECT_EQ(box->second, 2);
    OptionalBox<std::pair<int, int>> copy = box;
    copy->first = 5;
    EXPECT_EQ(box->first, 1);
    EXPECT_NE(copy, box);
    EXPECT_EQ(box, (std::pair{1, 2}));
    box.reset();
    EXPECT_EQ(box, std::nullopt);
}

}  // namespace
}  // namespace tesmir::core
