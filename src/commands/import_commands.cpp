#include "src/commands/import_commands.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/profile.hpp"
#include "core/subscription.hpp"
#include "core/text.hpp"
#include "core/usage.hpp"
#include "src/commands/args.hpp"

namespace tesmir::app {
namespace {

void append_profiles(const std::vector<core::Profile>& profiles, std::string& out) {
    out += '[';
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        if (i != 0) out += ',';
        core::profile_to_json(profiles[i], out);
    }
    out += ']';
}

}  // namespace

InvokeResult import_subscription_cmd(CommandContext&, const core::Json& args) {
    auto body = string_arg(args, "import_subscription", "body");
    if (!body) return std::unexpected(std::move(body.error()));
    std::string out;
    append_profiles(core::parse_subscription(*body), out);
    return out;
}

InvokeResult parse_sub_cmd(CommandContext&, const core::Json& args) {
    auto body = string_arg(args, "parse_sub", "body");
    if (!body) return std::unexpected(std::move(body.error()));
    auto userinfo = optional_string_arg(args, "parse_sub", "userinfo");
    if (!userinfo) return std::unexpected(std::move(userinfo.error()));

    const auto servers = core::parse_subscription(*body);
    std::optional<core::SubscriptionUsage> usage;
    // A blank header means none; a present one is parsed as received.
    if (*userinfo && !core::trim_unicode(**userinfo).empty()) usage = core::parse_userinfo(**userinfo);

    std::string out = R"({"servers":)";
    append_profiles(servers, out);
    out += R"(,"userinfo":)";
    if (usage) {
        core::usage_to_json(*usage, out);
    } else {
        out += "null";
    }
    out += '}';
    return out;
}

}  // namespace tesmir::app
