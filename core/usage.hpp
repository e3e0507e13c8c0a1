// The "subscription-userinfo" header a provider sends beside a subscription:
// traffic used, traffic allowed and expiry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesmir::core {

struct SubscriptionUsage {
    std::uint64_t used = 0;               // bytes: upload plus download
    std::optional<std::uint64_t> total;   // bytes; absent when the header gives 0 or none
    std::optional<std::int64_t> expire;   // Unix seconds; absent when 0 or none

    bool operator==(const SubscriptionUsage&) const = default;
};

// Reads "upload=…; download=…; total=…; expire=…". Never fails: unknown keys
// are ignored, and an unreadable number reads as 0. An upload and download
// whose sum passes the 64-bit range give the largest value.
[[nodiscard]] SubscriptionUsage parse_userinfo(std::string_view header);

// {"used":N,"total":N|null,"expire":N|null}, in that order.
void usage_to_json(const SubscriptionUsage& usage, std::string& out);
[[nodiscard]] std::string usage_to_json(const SubscriptionUsage& usage);

}  // namespace tesmir::core
