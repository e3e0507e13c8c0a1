/*
 * Serialises an available update to JSON and converts RFC 3339 date-times into the text the page
 * shows. parse_rfc3339 walks the text once with a position cursor, reading fixed-width digit
 * fields and separators. It checks ranges, including the month's real length, only after the whole
 * text has been consumed. date_text formats the resulting OffsetDateTime back out.
 */
#include "src/updater/update_info.hpp"

#include <cstdlib>
#include <fmt/format.h>

#include "core/json.hpp"

namespace tesmir::updater {
namespace {

// Absent values become the JSON literal null rather than an empty string.
void append_optional(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        core::append_json_string(out, *text);
    } else {
        out += "null";
    }
}

// Gregorian rule: 2024 and 2000 are leap years, 2100 is not.
bool is_leap(std::int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(std::int32_t year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must already be 1..12 since it indexes the table directly; parse_rfc3339 checks the
    // month before calling this.
    return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Reads exactly `count` decimal digits at `pos`.
bool digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
    // Fails without reading when fewer than count characters remain; pos advances only on success.
    if (pos + count > text.size()) return false;
    out = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    pos += count;
    return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

std::string update_info_to_json(const UpdateInfo& info) {
    std::string out = "{\"version\":";
    core::append_json_string(out, info.version);
    out += ",\"notes\":";
    append_optional(out, info.notes);
    out += ",\"date\":";
    append_optional(out, info.date);
    out += '}';
    return out;
}

std::expected<OffsetDateTime, std::string> parse_rfc3339(std::string_view text) {
    auto fail = [&] { return std::unexpected(fmt::format("invalid RFC 3339 date-time: \"{}\"", text)); };
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(text, pos, 4, year) || !expect(text, pos, '-') || !digits(text, pos, 2, month) ||
        !expect(text, pos, '-') || !digits(text, pos, 2, day)) {
        return fail();
    }
    // Lowercase 't' is accepted as well as 'T'; a space separator is not.
    if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) return fail();
    ++pos;
    if (!digits(text, pos, 2, hour) || !expect(text, pos, ':') || !digits(text, pos, 2, minute) ||
        !expect(text, pos, ':') || !digits(text, pos, 2, second)) {
        return fail();
    }
    std::uint32_t nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t count = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Only the first nine digits count: ".1234567891" yields 123456789, the rest are
            // consumed but dropped.
            if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[pos] - '0');
            ++count;
            ++pos;
        }
        if (count == 0) return fail();
        // Short fractions are scaled up to nanoseconds: ".25" reads 25, then is multiplied by ten
        // seven times to 250000000.
        for (; count < 9; ++count) nanos *= 10;
    }
    int offset_sign = 1, offset_hour = 0, offset_minute = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        // The sign is kept apart and applied to both parts at the end, so "-03:30" becomes hours
        // -3 and minutes -30.
        offset_sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        if (!digits(text, pos, 2, offset_hour) || !expect(text, pos, ':') || !digits(text, pos, 2, offset_minute)) {
            return fail();
        }
    } else {
        // An offset is required; a date-time without Z or a numeric offset fails.
        return fail();
    }
    if (pos != text.size()) return fail();
    // Second 60 is rejected, so leap seconds do not parse; offset seconds never appear in the text
    // and stay zero.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 59 || offset_hour > 23 || offset_minute > 59) {
        return fail();
    }

    OffsetDateTime v;
    v.year = year;
    v.month = static_cast<std::uint8_t>(month);
    v.day = static_cast<std::uint8_t>(day);
    v.hour = static_cast<std::uint8_t>(hour);
    v.minute = static_cast<std::uint8_t>(minute);
    v.second = static_cast<std::uint8_t>(second);
    v.nanosecond = nanos;
    v.offset_hours = static_cast<std::int8_t>(offset_sign * offset_hour);
    v.offset_minutes = static_cast<std::int8_t>(offset_sign * offset_minute);
    return v;
}

std::string date_text(const OffsetDateTime& value) {
    std::string out;
    // Years beyond four digits get a '+', and negative years are zero-filled to four digits: 12345
    // gives "+12345", -42 gives "-0042".
    if (value.year > 9999) {
        out = fmt::format("+{}", value.year);
    } else if (value.year < 0) {
        out = fmt::format("-{:04}", -static_cast<std::int64_t>(value.year));
    } else {
        out = fmt::format("{:04}", value.year);
    }
    // Trailing zeros are trimmed but one digit always remains: 0 prints "000000000" and ends as
    // "0"; 250000000 ends as "25".
    std::string fraction = fmt::format("{:09}", value.nanosecond);
    while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    // If any part is negative the sign is '-' and each part prints as its absolute value: hours
    // -3, minutes -30 give "-03:30:00".
    bool negative = value.offset_hours < 0 || value.offset_minutes < 0 || value.offset_seconds < 0;
    out += fmt::format("-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:{:02}", value.month, value.day, value.hour,
                       value.minute, value.second, fraction, negative ? '-' : '+', std::abs(value.offset_hours),
                       std::abs(value.offset_minutes), std::abs(value.offset_seconds));
    return out;
}

}  // namespace tesmir::updater
