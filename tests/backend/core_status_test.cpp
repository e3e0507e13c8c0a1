/*
 * Checks that core_status_to_json writes the five keys in a fixed order and writes each absent
 * value as null. Quotes and tabs inside strings are escaped, while Cyrillic text is written
 * unescaped.
 */
#include "src/backend/core_status.hpp"

#include <gtest/gtest.h>

namespace tesmir::backend {
namespace {

TEST(CoreStatusJson, AllFiveKeysInOrderAbsentAsNull) {
    struct Case {
        CoreStatus status;
        std::string_view json;
    };
    const Case cases[] = {
        {{}, R"({"state":"disconnected","engine":null,"profile_name":null,"pid":null,"message":null})"},
        {{CoreState::Connected, "sing-box", "Home", 4242u, std::nullopt},
         R"({"state":"connected","engine":"sing-box","profile_name":"Home","pid":4242,"message":null})"},
        {{CoreState::Connecting, std::nullopt, std::nullopt, 4294967295u, std::nullopt},
         R"({"state":"connecting","engine":null,"profile_name":null,"pid":4294967295,"message":null})"},
        {{CoreState::Error, "xray+sing-box", "Сервер \"1\"", std::nullopt, "ядро не запустилось: a\tb"},
         R"({"state":"error","engine":"xray+sing-box","profile_name":"Сервер \"1\"","pid":null,)"
         R"("message":"ядро не запустилось: a\tb"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(core_status_to_json(c.status), c.json);
}

}  // namespace
}  // namespace tesmir::backend
