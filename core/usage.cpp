/*
 * Turns a subscription-userinfo header into a SubscriptionUsage and writes that as a small JSON
 * object. The header is cut at each ';' and every piece at its first '=', and the trimmed key
 * picks one of four fields. The numbers are read strictly: anything but digits after an optional
 * sign reads as 0, and a later duplicate key replaces an earlier one.
 */
#include "core/usage.hpp"

#include <fmt/format.h>
#include <iterator>
#include <limits>

#include "core/text.hpp"

namespace tesmir::core {
namespace {

// An optional sign, then one or more ASCII digits and nothing else; the
// magnitude must fit `limit`. Anything else is nothing.
std::optional<std::uint64_t> read_magnitude(std::string_view text, std::uint64_t limit) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checks for overflow before multiplying. With limit 2^64−1 and value 1844674407370955161,
        // a final digit 5 passes and gives 2^64−1, while 6 fails because (limit − 6) / 10 is one
        // less than value.
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::uint64_t read_unsigned(std::string_view text) {
    // Only '+' is stripped, so "-5" reaches read_magnitude with its '-' still in front and reads
    // as 0.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return read_magnitude(text, std::numeric_limits<std::uint64_t>::max()).value_or(0);
}

std::int64_t read_signed(std::string_view text) {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A negative number may reach 2^63, one past the positive limit, so "-9223372036854775808" is
    // accepted while "9223372036854775808" reads as 0.
    const auto magnitude = read_magnitude(text, negative ? max + 1 : max);
    if (!magnitude) return 0;
    if (!negative) return static_cast<std::int64_t>(*magnitude);
    // -(2^63) has no positive counterpart; go through the unsigned negation.
    return static_cast<std::int64_t>(~*magnitude + 1);
}

}  // namespace

SubscriptionUsage parse_userinfo(std::string_view header) {
    std::uint64_t upload = 0;
    std::uint64_t download = 0;
    std::uint64_t total = 0;
    std::int64_t expire = 0;

    std::size_t start = 0;
    // The <= lets the text after the last ';' (or the whole header when it has no ';') form a
    // piece; start then passes the end and the loop stops. An empty header gives one empty piece,
    // which is skipped.
    while (start <= header.size()) {
        std::size_t stop = header.find(';', start);
        if (stop == std::string_view::npos) stop = header.size();
        const std::string_view piece = header.substr(start, stop - start);
        start = stop + 1;

        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim_unicode(piece.substr(0, eq));
        const std::string_view value = trim_unicode(piece.substr(eq + 1));
        if (key == "upload") {
            upload = read_unsigned(value);
        } else if (key == "download") {
            download = read_unsigned(value);
        } else if (key == "total") {
            total = read_unsigned(value);
        } else if (key == "expire") {
            expire = read_signed(value);
        }
    }

    SubscriptionUsage usage;
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Saturates: "upload=10; download=20" gives 30, but any pair whose sum passes 2^64−1 gives
    // 2^64−1.
    usage.used = upload > max - download ? max : upload + download;
    if (total != 0) usage.total = total;
    if (expire != 0) usage.expire = expire;
    return usage;
}

// Appends to out without clearing it, so a caller can build a larger text around the object.
void usage_to_json(const SubscriptionUsage& usage, std::string& out) {
    out += R"({"used":)";
    fmt::format_to(std::back_inserter(out), "{}", usage.used);
    out += R"(,"total":)";
    if (usage.total) {
        fmt::format_to(std::back_inserter(out), "{}", *usage.total);
    } else {
        out += "null";
    }
    out += R"(,"expire":)";
    if (usage.expire) {
        fmt::format_to(std::back_inserter(out), "{}", *usage.expire);
    } else {
        out += "null";
    }
    out += '}';
}

std::string usage_to_json(const SubscriptionUsage& usage) {
    std::string out;
    usage_to_json(usage, out);
    return out;
}

}  // namespace tesmir::core
