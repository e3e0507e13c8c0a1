// Release versions: Semantic Versioning 2.0.0, the form release documents use.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tesmir::updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers, empty for a release
    std::string build;             // build metadata; ignored in comparisons

    // MAJOR.MINOR.PATCH[-PRE][+BUILD].
    [[nodiscard]] std::string text() const;
};

// Precedence as SemVer defines it (build metadata does not count).
[[nodiscard]] std::strong_ordering compare_versions(const Version& a, const Version& b);

// Reads a version; one leading "v" is allowed, as release tools write it.
// Leading zeros in numbers and empty identifiers are refused.
[[nodiscard]] std::expected<Version, std::string> parse_version(std::string_view text);

}  // namespace tesmir::updater
