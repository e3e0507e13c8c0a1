// The profile's JSON form is what the page stores and sends back at every
// connect: whatever a reader builds must come back unchanged through it.
#pragma once

#include <string>

#include "core/json.hpp"
#include "core/profile.hpp"
#include "fuzz_check.hpp"

namespace tesmir::fuzz {

inline void check_profile_round_trip(const core::Profile& profile) {
    const std::string text = core::profile_to_json(profile);
    // One line of the service protocol holds it.
    FUZZ_EXPECT(text.find_first_of("\n\r") == std::string::npos, text);
    auto parsed = core::parse_json(text);
    FUZZ_EXPECT(parsed.has_value(), text);
    auto back = core::profile_from_json(*parsed);
    FUZZ_EXPECT(back.has_value(), text + "\n  " + back.error());
    FUZZ_EXPECT(*back == profile, text);
    FUZZ_EXPECT(core::profile_to_json(*back) == text, text);
}

}  // namespace tesmir::fuzz
