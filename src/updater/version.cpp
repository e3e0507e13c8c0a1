/*
 * Parses, prints and orders Semantic Versioning strings. parse_version works from the right: it
 * cuts the build metadata at the first '+', then the pre-release identifiers at the first '-' of
 * what remains, and then demands exactly three dot-separated core numbers. Every rejected piece
 * returns the same error, which quotes the whole input. compare_versions ranks the three core
 * numbers first and then the pre-release identifiers, and never looks at build metadata. text()
 * writes the parsed parts back in canonical form.
 */
#include "src/updater/version.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

namespace tesmir::updater {
namespace {

// True only for a non-empty run of ASCII digits; the empty check matters because all_of is true on
// an empty range.
bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Allows ASCII letters, digits and hyphen; an empty piece, such as the one between the dots of
// "1.0.0-a..b", is rejected here.
bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Refuses leading zeros ("01") but accepts a lone "0"; from_chars reports an error for a value
// beyond uint64, so an overflowing number fails instead of wrapping.
bool parse_number(std::string_view s, std::uint64_t& out) {
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// Always gives at least one piece: "" gives {""} and "a." gives {"a", ""}, so an empty identifier
// reaches the callers' checks instead of vanishing.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

// A numeric identifier ranks below an alphanumeric one, and two alphanumeric ones compare byte by
// byte; examples are "2" < "10" by length, "9" < "a", and "alpha" < "beta".
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    bool a_num = is_digits(a);
    bool b_num = is_digits(b);
    if (a_num && b_num) {
        // No leading zeros are allowed, so the longer number is the larger.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

// A leading 'v' is not written back, so "v1.2.3-rc.1+b5" parses and prints as "1.2.3-rc.1+b5".
std::string Version::text() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    for (std::size_t i = 0; i < pre.size(); ++i) {
        out += i == 0 ? '-' : '.';
        out += pre[i];
    }
    if (!build.empty()) {
        out += '+';
        out += build;
    }
    return out;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release ranks above its pre-releases.
    if (a.pre.empty() || b.pre.empty()) {
        if (a.pre.empty() == b.pre.empty()) return std::strong_ordering::equal;
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    // Identifiers compare pair by pair; when one list is a prefix of the other, the size
    // comparison below ranks the longer one higher, e.g. 1.0.0-alpha < 1.0.0-alpha.1.
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        if (auto c = compare_identifiers(a.pre[i], b.pre[i]); c != 0) return c;
    }
    return a.pre.size() <=> b.pre.size();
}

std::expected<Version, std::string> parse_version(std::string_view text) {
    auto fail = [&] { return std::unexpected(fmt::format("invalid version: \"{}\"", text)); };
    std::string_view rest = text;
    if (rest.starts_with('v')) rest.remove_prefix(1);

    Version v;
    // The build part is cut off first, so a hyphen inside build metadata, as in "1.0.0+a-b", is
    // not taken as the start of a pre-release.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        std::string_view build = rest.substr(plus + 1);
        for (auto id : split(build, '.')) {
            if (!is_identifier(id)) return fail();
        }
        v.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        for (auto id : split(rest.substr(dash + 1), '.')) {
            // Numeric pre-release identifiers may not have leading zeros ("0" passes, "01" fails);
            // build identifiers have no such rule above.
            if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0')) return fail();
            v.pre.emplace_back(id);
        }
        rest = rest.substr(0, dash);
    }
    auto core = split(rest, '.');
    if (core.size() != 3 || !parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
        !parse_number(core[2], v.patch)) {
        return fail();
    }
    return v;
}

}  // namespace tesmir::updater
