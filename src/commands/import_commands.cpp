#include "src/commands/import_commands.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "core/profile.hpp"
#include "core/subscription.hpp"
#include "core/text.hpp"
#include "core/usage.hpp"
#include "src/commands/args.hpp"

namespace tesmir::app {
namespace {

// The body's profiles as a JSON array, written into an answer of exactly its
// final size (`head` before the array, `tail` after it): a first visit sizes
// each profile, a second writes it. So the body is never copied, no profile
// list is held beside the answer, and the answer is never copied as it grows.
std::string profiles_answer(std::string_view body, std::string_view head, std::string_view tail) {
    core::SubscriptionReader reader(body);
    std::size_t size = head.size() + 2 + tail.size();
    std::size_t count = 0;
    std::string scratch;
    const auto measure = [&](const core::Profile& profile) {
        scratch.clear();
        core::profile_to_json(profile, scratch);
        size += scratch.size();
        ++count;
    };
    reader.visit(measure);
    if (count > 1) size += count - 1;
    scratch = std::string();

    std::string out;
    out.reserve(size);
    out += head;
    out += '[';
    bool first = true;
    const auto write = [&](const core::Profile& profile) {
        if (!first) out += ',';
        first = false;
        core::profile_to_json(profile, out);
    };
    reader.visit(write);
    out += ']';
    out += tail;
    return out;
}

}  // namespace

InvokeResult import_subscription_cmd(CommandContext&, const core::Json& args) {
    auto body = string_view_arg(args, "import_subscription", "body");
    if (!body) return std::unexpected(std::move(body.error()));
    return profiles_answer(*body, "", "");
}

InvokeResult parse_sub_cmd(CommandContext&, const core::Json& args) {
    auto body = string_view_arg(args, "parse_sub", "body");
    if (!body) return std::unexpected(std::move(body.error()));
    auto userinfo = optional_string_arg(args, "parse_sub", "userinfo");
    if (!userinfo) return std::unexpected(std::move(userinfo.error()));

    std::string tail = R"(,"userinfo":)";
    // A blank header means none; a present one is parsed as received.
    if (*userinfo && !core::trim_unicode(**userinfo).empty()) {
        core::usage_to_json(core::parse_userinfo(**userinfo), tail);
    } else {
        tail += "null";
    }
    tail += '}';
    return profiles_answer(*body, R"({"servers":)", tail);
}

}  // namespace tesmir::app
