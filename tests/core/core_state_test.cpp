/*
 * Checks the mapping between CoreState and its text words in both directions. core_state_from_text
 * accepts only the four exact lowercase words and gives Disconnected for anything else. Each
 * state's integer value, its word and the reading back of that word must all agree.
 */
#include "core/core_state.hpp"

#include <gtest/gtest.h>

namespace tesmir::core {
namespace {

// Wrong case, a trailing space, a cut-short word, an extra letter and the empty text all fall back
// to Disconnected, the same state as the word "disconnected".
TEST(CoreState, OnlyTheThreeExactWordsReadAsTheirStates) {
    const struct {
        std::string_view text;
        CoreState state;
    } cases[] = {
        {"connecting", CoreState::Connecting},  {"connected", CoreState::Connected},
        {"error", CoreState::Error},            {"disconnected", CoreState::Disconnected},
        {"", CoreState::Disconnected},          {"Connected", CoreState::Disconnected},
        {"connected ", CoreState::Disconnected}, {"ERROR", CoreState::Disconnected},
        {"connect", CoreState::Disconnected},   {"errors", CoreState::Disconnected},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core_state_from_text(c.text), c.state) << '"' << c.text << '"';
    }
}

TEST(CoreState, TheValuesAreTheTrayCodesAndEachWordReadsBackAsItsState) {
    const struct {
        CoreState state;
        int value;
        std::string_view text;
    } cases[] = {
        {CoreState::Disconnected, 0, "disconnected"},
        {CoreState::Connecting, 1, "connecting"},
        {CoreState::Connected, 2, "connected"},
        {CoreState::Error, 3, "error"},
    };
    for (const auto& c : cases) {
        // The integer values are pinned at 0 to 3 in this order, so reordering the enumerators
        // fails here.
        EXPECT_EQ(static_cast<int>(c.state), c.value);
        EXPECT_EQ(core_state_text(c.state), c.text);
        EXPECT_EQ(core_state_from_text(c.text), c.state);
    }
}

}  // namespace
}  // namespace tesmir::core
