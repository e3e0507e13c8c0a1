// Share links: a link either fails with a message or gives a profile that
// survives the profile's JSON form unchanged; and the quick split that reads
// most links straight from their bytes gives what the general URL reader
// gives: the same profile, or the same kind of failure with the same text.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "core/link.hpp"
#include "fuzz_check.hpp"
#include "profile_round_trip.hpp"

namespace {

std::string reading(const std::expected<tesmir::core::Profile, tesmir::core::CoreError>& result) {
    return result ? tesmir::core::profile_to_json(*result) : "error: " + tesmir::core::core_error_text(result.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = tesmir::fuzz::as_text(data, size);
    auto profile = tesmir::core::parse_link(text);
    FUZZ_CHECK(tesmir::core::parse_link_ok(text).has_value() == profile.has_value());
    const auto general = tesmir::core::parse_link_by_url(text);
    FUZZ_EXPECT(general.has_value() == profile.has_value() &&
                    (profile ? *profile == *general
                             : profile.error().index() == general.error().index() &&
                                   tesmir::core::core_error_text(profile.error()) ==
                                       tesmir::core::core_error_text(general.error())),
                "quick split: " + reading(profile) + "\n  URL reader:  " + reading(general));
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
