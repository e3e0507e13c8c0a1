// Subscription bodies (Xray JSON, Clash, Base64, plain links): the import
// never fails, and every profile it finds survives the JSON form unchanged.
// Read one profile at a time, as the commands read it, a body gives the same
// profiles (what a reading takes back no longer counting).
// The body reaches the import as a command's JSON string, so always as UTF-8:
// other bytes are handed over the way such a string would carry them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/subscription.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"
#include "profile_round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body = tesmir::core::utf8_lossy(tesmir::fuzz::as_text(data, size));
    const auto profiles = tesmir::core::parse_subscription(body);
    for (const auto& profile : profiles) tesmir::fuzz::check_profile_round_trip(profile);

    struct Collect final : tesmir::core::ProfileSink {
        std::vector<tesmir::core::Profile> got;
        void add(tesmir::core::Profile& profile, std::size_t read, std::size_t total) override {
            FUZZ_CHECK(read <= total);
            got.push_back(std::move(profile));
        }
        void discard() override { got.clear(); }
    } streamed;
    tesmir::core::read_subscription(body, streamed);
    FUZZ_CHECK(streamed.got == profiles);

    // Windows line ends read like plain ones in every step.
    std::string unix_ends;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
        unix_ends += body[i];
    }
    if (unix_ends.size() != body.size()) FUZZ_CHECK(tesmir::core::parse_subscription(unix_ends) == profiles);
    return 0;
}
