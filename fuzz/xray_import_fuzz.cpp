// Xray documents: each usable document gives one profile that keeps the whole
// document, whichever way the value is handed over, and survives the JSON form.
// Read straight from the text, document by document on a tape, a text gives
// exactly the profiles its parsed tree gives.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/json.hpp"
#include "core/xray_import.hpp"
#include "fuzz_check.hpp"
#include "profile_round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = tesmir::fuzz::as_text(data, size);
    auto value = tesmir::core::parse_json(text);
    const auto from_text = tesmir::core::profiles_from_xray_text(text);
    if (!value) {
        FUZZ_CHECK(from_text.empty());
        return 0;
    }
    const auto profiles = tesmir::core::profiles_from_xray_json(*value);
    FUZZ_CHECK(from_text == profiles);
    tesmir::core::Json copy = *value;
    FUZZ_CHECK(tesmir::core::profiles_from_xray_json(std::move(copy)) == profiles);

    if (value->is_object()) {
        FUZZ_CHECK(profiles.size() <= 1);
        if (!profiles.empty()) FUZZ_CHECK(profiles[0].raw_xray == *value);
    } else if (value->is_array()) {
        FUZZ_CHECK(profiles.size() <= value->size());
    } else {
        FUZZ_CHECK(profiles.empty());
    }
    for (const auto& profile : profiles) {
        FUZZ_CHECK(profile.raw_xray && profile.raw_xray->is_object());
        FUZZ_CHECK(!profile.name.empty());
        tesmir::fuzz::check_profile_round_trip(profile);
    }
    return 0;
}
