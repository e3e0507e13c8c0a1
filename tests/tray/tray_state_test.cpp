#include "src/tray/tray_state.hpp"

#include <gtest/gtest.h>

namespace tesmir::tray {
namespace {

TEST(TrayStateCode, OnlyTheThreeExactTextsHaveTheirOwnCodes) {
    const struct {
        std::string_view state;
        std::uint8_t code;
    } cases[] = {
        {"connecting", 1}, {"connected", 2},  {"error", 3}, {"disconnected", 0}, {"", 0},
        {"Connected", 0},  {"connected ", 0}, {"ERROR", 0}, {"connect", 0},      {"errors", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(tray_state_code(c.state), c.code) << '"' << c.state << '"';
}

TEST(TrayStatePayload, CodeThenLabelWithTheLabelEscaped) {
    EXPECT_EQ(tray_state_payload_to_json({1, "Tesmir — подключение…"}), R"({"code":1,"label":"Tesmir — подключение…"})");
    EXPECT_EQ(tray_state_payload_to_json({3, "a \"b\"\n\\"}), R"({"code":3,"label":"a \"b\"\n\\"})");
    EXPECT_EQ(tray_state_payload_to_json({0, ""}), R"({"code":0,"label":""})");
}

}  // namespace
}  // namespace tesmir::tray
