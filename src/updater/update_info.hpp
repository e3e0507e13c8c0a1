// An available update as the page receives it, and the text form of its
// publication date.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tesmir::updater {

struct UpdateInfo {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> date;  // date_text of the release's pub_date

    bool operator==(const UpdateInfo&) const = default;
};

// {"version":…,"notes":…|null,"date":…|null}, members in this order.
[[nodiscard]] std::string update_info_to_json(const UpdateInfo& info);

// A calendar date-time with the offset it was written in.
struct OffsetDateTime {
    std::int32_t year = 1970;
    std::uint8_t month = 1;  // 1..12
    std::uint8_t day = 1;    // 1..31
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::uint32_t nanosecond = 0;
    // The offset from UTC as signed parts; all three carry the same sign.
    std::int8_t offset_hours = 0;
    std::int8_t offset_minutes = 0;
    std::int8_t offset_seconds = 0;

    bool operator==(const OffsetDateTime&) const = default;
};

// RFC 3339 date-time ("2025-06-01T12:00:05.25+03:00", "…Z"); the date must
// exist, fractions beyond nanoseconds are cut off.
[[nodiscard]] std::expected<OffsetDateTime, std::string> parse_rfc3339(std::string_view text);

// "2025-06-01 9:30:00.0 +00:00:00": date, hour not zero-filled, the fraction
// with trailing zeros removed (at least one digit), the offset's magnitude
// as hours, minutes and seconds after its sign.
[[nodiscard]] std::string date_text(const OffsetDateTime& value);

}  // namespace tesmir::updater
