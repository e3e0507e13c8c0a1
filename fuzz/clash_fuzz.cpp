// The Clash scanner: the input is read as the body of a "proxies:" section,
// so every mutation lands in the scanner rather than in the earlier steps.
// As in the subscription target, the body is UTF-8, as a command hands it over.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/subscription.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"
#include "profile_round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string body = "proxies:\n";
    body += tesmir::core::utf8_lossy(tesmir::fuzz::as_text(data, size));
    for (const auto& profile : tesmir::core::parse_subscription(body)) {
        FUZZ_CHECK(!profile.raw_xray && !profile.noises && !profile.fragment);
        tesmir::fuzz::check_profile_round_trip(profile);
    }
    return 0;
}
