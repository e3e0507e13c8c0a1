// Share links: a link either fails with a message or gives a profile that
// survives the profile's JSON form unchanged.
#include <cstddef>
#include <cstdint>
#include <variant>

#include "core/link.hpp"
#include "fuzz_check.hpp"
#include "profile_round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = tesmir::fuzz::as_text(data, size);
    auto profile = tesmir::core::parse_link(text);
    FUZZ_CHECK(tesmir::core::parse_link_ok(text).has_value() == profile.has_value());
    if (!profile) {
        FUZZ_CHECK(!tesmir::core::core_error_text(profile.error()).empty());
        return 0;
    }
    // A link always has a host, and the name falls back to it.
    FUZZ_CHECK(!profile->name.empty());
    std::visit([](const auto& outbound) { FUZZ_CHECK(!outbound.server.empty()); }, profile->outbound);
    FUZZ_CHECK(!profile->raw_xray && !profile->noises && !profile->fragment);
    tesmir::fuzz::check_profile_round_trip(*profile);
    return 0;
}
