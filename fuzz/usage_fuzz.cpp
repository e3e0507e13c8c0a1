// The subscription usage header, against a plain model of its reading rules,
// and its JSON form read back.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/usage.hpp"
#include "fuzz_check.hpp"

namespace {

using tesmir::core::SubscriptionUsage;

// An optional sign, then digits only; anything else, or out of range, is 0.
template <class T>
T number(std::string_view text) {
    // std::from_chars accepts no leading plus, so it is dropped here by hand; a minus right after
    // it, as in "+-5", gives 0 rather than reaching the signed parse.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return 0;
    } else if (text.starts_with('-') && std::numeric_limits<T>::is_signed) {
        // from_chars takes the minus itself.
    } else if (text.empty() || text[0] < '0' || text[0] > '9') {
        return 0;
    }
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text or a value outside T's range gives 0: "12ab" and "18446744073709551616" for
    // uint64 both read as 0.
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

// Splits on every ';' and ignores pieces without '=' and unknown keys; a later repeat of a key
// overwrites an earlier one. "upload=5;download=7;total=0" gives used 12, no total and no expire,
// since 0 stands for absent.
SubscriptionUsage model(std::string_view header) {
    std::uint64_t upload = 0, download = 0, total = 0;
    std::int64_t expire = 0;
    for (;;) {
        auto semicolon = header.find(';');
        std::string_view piece = header.substr(0, semicolon);
        if (auto eq = piece.find('='); eq != std::string_view::npos) {
            auto key = tesmir::core::trim_unicode(piece.substr(0, eq));
            auto value = tesmir::core::trim_unicode(piece.substr(eq + 1));
            if (key == "upload") upload = number<std::uint64_t>(value);
            if (key == "download") download = number<std::uint64_t>(value);
            if (key == "total") total = number<std::uint64_t>(value);
            if (key == "expire") expire = number<std::int64_t>(value);
        }
        if (semicolon == std::string_view::npos) break;
        header.remove_prefix(semicolon + 1);
    }
    SubscriptionUsage usage;
    // The sum saturates: upload at the uint64 maximum plus download 1 gives the maximum, not a
    // wrapped small number.
    usage.used = upload > std::numeric_limits<std::uint64_t>::max() - download
                     ? std::numeric_limits<std::uint64_t>::max()
                     : upload + download;
    if (total != 0) usage.total = total;
    if (expire != 0) usage.expire = expire;
    return usage;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto header = tesmir::fuzz::as_text(data, size);
    const SubscriptionUsage usage = tesmir::core::parse_userinfo(header);
    const SubscriptionUsage expected = model(header);
    // On a mismatch both results are shown in their JSON form.
    FUZZ_EXPECT(usage == expected, tesmir::core::usage_to_json(usage) + " vs " + tesmir::core::usage_to_json(expected));

    const std::string text = tesmir::core::usage_to_json(usage);
    auto parsed = tesmir::core::parse_json(text);
    // The JSON form must hold exactly three members, used, total and expire, with null for an
    // absent optional.
    FUZZ_EXPECT(parsed && parsed->is_object() && parsed->size() == 3, text);
    FUZZ_CHECK((*parsed)["used"].get<std::uint64_t>() == usage.used);
    const auto& total = (*parsed)["total"];
    FUZZ_CHECK(usage.total ? total.get<std::uint64_t>() == *usage.total : total.is_null());
    const auto& expire = (*parsed)["expire"];
    FUZZ_CHECK(usage.expire ? expire.get<std::int64_t>() == *usage.expire : expire.is_null());
    return 0;
}
