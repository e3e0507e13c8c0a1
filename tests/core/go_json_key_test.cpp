// Which field of Xray's configuration a key names, as Go's encoding/json
// decides it (each expectation below was checked against Go's decoder).
#include "core/go_json_key.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace tesmir::core {
namespace {

TEST(GoJsonKey, NamesAFieldWithoutRegardToCaseUnderSimpleFolding) {
    struct Case {
        std::string_view key;
        std::string_view field;
        bool names;
    };
    const Case cases[] = {
        {"log", "log", true},
        {"LOG", "log", true},
        {"lOg", "log", true},
        {"burstobservatory", "burstObservatory", true},
        {"STATS", "stats", true},
        {"\u017Ftats", "stats", true},         // long s
        {"inbound\u017F", "inbounds", true},  // sorts after "inbounds"
        {"\u212Aey", "key", true},             // Kelvin sign
        {"\u212A", "k", true},
        {"fa\u212Aedn\u017F", "fakeDns", true},
        {"inbound", "inbounds", false},
        {"inboundss", "inbounds", false},
        {"", "log", false},
        {"log", "", false},
        {"\u0131nbounds", "inbounds", false},  // dotless i folds to nothing ASCII
        {"\u0130nbounds", "inbounds", false},  // nor does the dotted capital I
        {"\uFF4C\uFF4F\uFF47", "log", false},  // fullwidth letters
        {std::string_view("log\0", 4), "log", false},
        {"\xC5", "s", false},          // a lone lead byte decodes to U+FFFD
        {"\xC1\xACog", "log", false},  // an overlong 'l' is no 'l'
        {"\xE2\x84", "k", false},      // the Kelvin sign cut short
        {"lo g", "log", false},
    };
    for (const auto& c : cases) EXPECT_EQ(go_json_key_names(c.key, c.field), c.names) << c.key << " / " << c.field;
}

}  // namespace
}  // namespace tesmir::core
