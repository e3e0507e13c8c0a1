// The profile reader, fed any JSON value: what it accepts is written and read
// back unchanged, the command argument form reports the same outcome, and the
// service's connect frame built from it is one line of JSON that carries it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json.hpp"
#include "core/profile.hpp"
#include "core/record.hpp"
#include "core/tun_options.hpp"
#include "fuzz_check.hpp"
#include "ipc/proto.hpp"
#include "profile_round_trip.hpp"

namespace {

using tesmir::core::Json;

void check_connect_frame(const tesmir::core::Profile& profile) {
    const std::string frame =
        tesmir::ipc::encode_frame(tesmir::ipc::ConnectRequest{profile, tesmir::core::default_tun_options()});
    FUZZ_CHECK(frame.ends_with('\n'));
    FUZZ_EXPECT(frame.find_first_of("\r\n") == frame.size() - 1, frame);
    FUZZ_CHECK(frame.starts_with(R"({"cmd":"connect","profile":)"));
    auto parsed = tesmir::core::parse_json(frame);
    FUZZ_EXPECT(parsed && parsed->is_object(), frame);
    auto carried = tesmir::core::profile_from_json((*parsed)["profile"]);
    FUZZ_EXPECT(carried && *carried == profile, frame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = tesmir::core::parse_json(tesmir::fuzz::as_text(data, size));
    if (!value) return 0;
    auto profile = tesmir::core::profile_from_json(*value);

    // Whatever the page sends as the arguments object, the command reads it.
    (void)tesmir::core::profile_from_command_arg(*value);
    Json args = Json::object();
    args["profile"] = *value;
    auto from_arg = tesmir::core::profile_from_command_arg(args);
    if (!profile) {
        FUZZ_CHECK(!profile.error().empty());
        FUZZ_EXPECT(!from_arg && from_arg.error() == tesmir::core::invalid_args("profile", "connect", profile.error()),
                    from_arg ? std::string("accepted") : from_arg.error());
        return 0;
    }
    FUZZ_CHECK(from_arg && *from_arg == *profile);
    tesmir::fuzz::check_profile_round_trip(*profile);
    check_connect_frame(*profile);
    return 0;
}
