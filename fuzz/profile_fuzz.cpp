// The profile reader, fed any JSON value: what it accepts is written and read
// back unchanged, the command argument form reports the same outcome, and the
// service's connect frame built from it is one line of JSON that carries it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/json.hpp"
#include "core/profile.hpp"
#include "core/record.hpp"
#include "core/tun_options.hpp"
#include "fuzz_check.hpp"
#include "ipc/proto.hpp"
#include "src/commands/args.hpp"
#include "profile_round_trip.hpp"

namespace {

using tesmir::core::Json;

// The same profile in the array form: every record by position, absent
// optional texts as null.
Json array_form(const Json& object) {
    Json out = Json::array();
    const Json& outbound = object["outbound"];
    Json fields = Json::array({outbound["kind"]});
    const bool vless = outbound["kind"] == "vless";
    // Named arrays: the lists of a conditional would not outlive it.
    static constexpr const char* kVlessKeys[] = {"server", "port", "uuid", "flow", "transport", "tls", "sni",
                                                 "fingerprint", "alpn", "insecure", "public_key", "short_id",
                                                 "path", "host", "service_name"};
    static constexpr const char* kHysteria2Keys[] = {"server", "port", "password", "sni", "insecure", "obfs_password"};
    for (const char* key : vless ? std::span<const char* const>(kVlessKeys) : std::span<const char* const>(kHysteria2Keys)) {
        fields.push_back(outbound[key]);
    }
    out.push_back(object["name"]);
    out.push_back(fields);
    out.push_back(object.contains("raw_xray") ? object["raw_xray"] : Json());
    if (object.contains("noises")) {
        const Json& n = object["noises"];
        out.push_back(Json::array({n["noise_type"], n["delay"], n["packet"], n["count"]}));
    } else {
        out.push_back(nullptr);
    }
    if (object.contains("fragment")) {
        const Json& f = object["fragment"];
        out.push_back(Json::array({f["mode"], f["interval"], f["length"], f["packets"]}));
    } else {
        out.push_back(nullptr);
    }
    return out;
}

void check_array_form(const tesmir::core::Profile& profile) {
    const Json object = *tesmir::core::parse_json(tesmir::core::profile_to_json(profile));
    const Json array = array_form(object);
    auto read = tesmir::core::profile_from_json(array);
    FUZZ_EXPECT(read && *read == profile, tesmir::core::to_compact_json(array) + (read ? "" : "\n  " + read.error()));
}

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
    (void)tesmir::app::profile_arg(*value, "connect");
    Json args = Json::object();
    args["profile"] = *value;
    auto from_arg = tesmir::app::profile_arg(args, "connect");
    if (!profile) {
        FUZZ_CHECK(!profile.error().empty());
        FUZZ_EXPECT(!from_arg && from_arg.error() == tesmir::app::invalid_args("profile", "connect", profile.error()),
                    from_arg ? std::string("accepted") : from_arg.error());
        return 0;
    }
    FUZZ_CHECK(from_arg && *from_arg == *profile);
    tesmir::fuzz::check_profile_round_trip(*profile);
    check_array_form(*profile);
    check_connect_frame(*profile);
    return 0;
}
