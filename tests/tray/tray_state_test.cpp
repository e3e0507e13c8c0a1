/*
 * Checks that tray_state_payload_to_json writes the code as a number, then the label. Quotes,
 * newlines and backslashes are escaped, and non-ASCII text passes through as is.
 */
#include "src/tray/tray_state.hpp"

#include <gtest/gtest.h>

namespace tesmir::tray {
namespace {

TEST(TrayStatePayload, CodeThenLabelWithTheLabelEscaped) {
    EXPECT_EQ(tray_state_payload_to_json({CoreState::Connecting, "Tesmir — подключение…"}),
              R"({"code":1,"label":"Tesmir — подключение…"})");
    EXPECT_EQ(tray_state_payload_to_json({CoreState::Error, "a \"b\"\n\\"}), R"({"code":3,"label":"a \"b\"\n\\"})");
    EXPECT_EQ(tray_state_payload_to_json({CoreState::Disconnected, ""}), R"({"code":0,"label":""})");
    EXPECT_EQ(tray_state_payload_to_json({CoreState::Connected, "x"}), R"({"code":2,"label":"x"})");
}

}  // namespace
}  // namespace tesmir::tray
