// The update server's release document and the version and date readers
// inside it. Every input goes to all three readers.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/json.hpp"
#include "fuzz_check.hpp"
#include "src/updater/update_info.hpp"
#include "src/updater/updater.hpp"
#include "src/updater/version.hpp"

namespace {

namespace updater = tesmir::updater;

// Flips the order by comparing zero against it: less becomes greater, greater becomes less, and
// equal stays equal.
std::strong_ordering reversed(std::strong_ordering order) { return 0 <=> order; }

// Compares every field, build included, so the reread check below is stricter than
// compare_versions, which ignores build metadata.
bool same_version(const updater::Version& a, const updater::Version& b) {
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre == b.pre && a.build == b.build;
}

void check_version(std::string_view text) {
    auto version = updater::parse_version(text);
    if (!version) return;
    // A version is written back exactly as it was read, less the "v".
    FUZZ_EXPECT(version->text() == (text.starts_with('v') ? text.substr(1) : text), version->text());
    // Reading the written text again must restore every field, build metadata included.
    auto again = updater::parse_version(version->text());
    FUZZ_CHECK(again && same_version(*again, *version));
    FUZZ_CHECK(updater::compare_versions(*version, *version) == 0);
}

// Two versions on two lines: comparing them either way gives one order.
void check_version_pair(std::string_view text) {
    // Only the first newline splits the input; everything after it goes to the second version.
    const auto cut = text.find('\n');
    if (cut == std::string_view::npos) return;
    auto a = updater::parse_version(text.substr(0, cut));
    auto b = updater::parse_version(text.substr(cut + 1));
    if (!a || !b) return;
    const auto order = updater::compare_versions(*a, *b);
    // Swapping the operands must give exactly the reversed order.
    FUZZ_CHECK(updater::compare_versions(*b, *a) == reversed(order));
    // Build metadata never counts.
    updater::Version a_bare = *a;
    // Only a loses its build part, so "1.0.0+x" against "1.0.0" must still compare equal.
    a_bare.build.clear();
    FUZZ_CHECK(updater::compare_versions(a_bare, *b) == order);
}

void check_date(std::string_view text) {
    auto date = updater::parse_rfc3339(text);
    if (!date) return;
    FUZZ_CHECK(date->month >= 1 && date->month <= 12 && date->day >= 1 && date->day <= 31);
    FUZZ_CHECK(date->hour <= 23 && date->minute <= 59 && date->second <= 59 && date->nanosecond < 1'000'000'000);
    const std::string shown = updater::date_text(*date);
    // The shown text puts the year in the first four characters, then dashes after year and month,
    // and a space between date and time.
    FUZZ_CHECK(shown.size() >= 26 && shown[4] == '-' && shown[7] == '-' && shown[10] == ' ');
    // The same instant written in the canonical form reads the same.
    const int offset = date->offset_hours * 60 + date->offset_minutes;
    // The fraction is always written as nine digits, so a fraction read at any length must come
    // back as the same nanosecond count.
    const std::string canonical = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}{}{:02}:{:02}", date->year,
                                              date->month, date->day, date->hour, date->minute, date->second,
                                              date->nanosecond, offset < 0 ? '-' : '+', std::abs(offset) / 60,
                                              std::abs(offset) % 60);
    auto again = updater::parse_rfc3339(canonical);
    FUZZ_EXPECT(again && *again == *date, canonical);
    FUZZ_CHECK(updater::date_text(*again) == shown);
}

void check_document(std::string_view body) {
    // Fixed current version and platform, so a found release must be newer than 0.4.0.
    static const auto current = *updater::parse_version("0.4.0");
    auto release = updater::parse_release_document(body, current, "linux-x86_64");
    if (!release) {
        FUZZ_CHECK(!release.error().empty());
        return;
    }
    // An accepted document may yield no release, and then there is nothing more to check.
    if (!*release) return;
    const auto& info = (*release)->info;
    auto version = updater::parse_version(info.version);
    FUZZ_CHECK(version && updater::compare_versions(*version, current) > 0);
    auto json = tesmir::core::parse_json(updater::update_info_to_json(info));
    // The info's JSON form is an object of exactly three members, with version among them.
    FUZZ_CHECK(json && json->is_object() && json->size() == 3);
    FUZZ_CHECK((*json)["version"] == info.version);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = tesmir::fuzz::as_text(data, size);
    // Every input goes through all four checks, and each check returns early on text its reader
    // rejects.
    check_document(text);
    check_version(text);
    check_version_pair(text);
    check_date(text);
    return 0;
}
