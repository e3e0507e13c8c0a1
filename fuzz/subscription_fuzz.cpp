// Subscription bodies (Xray JSON, Clash, Base64, plain links): the import
// never fails, and every profile it finds survives the JSON form unchanged.
// The body reaches the import as a command's JSON string, so always as UTF-8:
// other bytes are handed over the way such a string would carry them.
#include <cstddef>
#include <cstdint>

#include "core/subscription.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"
#include "profile_round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto& profile : tesmir::core::parse_subscription(tesmir::core::utf8_lossy(tesmir::fuzz::as_text(data, size)))) {
        tesmir::fuzz::check_profile_round_trip(profile);
    }
    return 0;
}
