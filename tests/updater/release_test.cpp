/*
 * Checks the updater's parsing and formatting pieces: semantic version parsing and precedence, RFC
 * 3339 parsing and the date text shown to users, and the JSON form of update info. It also covers
 * reading a release document for one target, matching a signature comment to a release, and
 * validating settings before an Updater is created. Table-driven tests attach the case input to
 * each expectation so that a failing row can be found. Failures are compared by their full
 * message, so rewording any updater error breaks these tests.
 */
#include "src/updater/updater.hpp"

#include <gtest/gtest.h>

namespace tesmir::updater {
namespace {

TEST(Version, Precedence) {
    struct Case {
        std::string_view a;
        std::string_view b;
        std::strong_ordering expected;
    };
    // Numeric parts compare as numbers (0.10.0 > 0.9.9). A pre-release sorts below its own release
    // but above a lower release (0.4.1-rc.1 > 0.4.0). A shorter identifier list loses when all
    // shared fields tie (alpha < alpha.1). Numeric identifiers compare numerically (beta.2 <
    // beta.11) and rank below alphanumeric ones. A leading "v" and build metadata do not count.
    const Case cases[] = {
        {"0.4.0", "0.4.0", std::strong_ordering::equal},
        {"v0.4.0", "0.4.0", std::strong_ordering::equal},
        {"0.4.0+build.7", "0.4.0", std::strong_ordering::equal},
        {"0.4.1", "0.4.0", std::strong_ordering::greater},
        {"0.10.0", "0.9.9", std::strong_ordering::greater},  // numbers, not text
        {"1.0.0", "0.99.99", std::strong_ordering::greater},
        {"0.3.99", "0.4.0", std::strong_ordering::less},
        {"0.4.0-rc.1", "0.4.0", std::strong_ordering::less},  // a pre-release is below its release
        {"0.4.1-rc.1", "0.4.0", std::strong_ordering::greater},
        {"1.0.0-alpha", "1.0.0-alpha.1", std::strong_ordering::less},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", std::strong_ordering::less},  // numeric below alphanumeric
        {"1.0.0-beta.2", "1.0.0-beta.11", std::strong_ordering::less},
        {"1.0.0-rc.1", "1.0.0-beta.11", std::strong_ordering::greater},
    };
    for (const auto& c : cases) {
        auto a = parse_version(c.a);
        auto b = parse_version(c.b);
        // Both versions must parse before they are compared; a parse failure stops the test.
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(compare_versions(*a, *b), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(Version, RefusesWhatIsNotSemver) {
    // Refused inputs include: too few or too many parts, leading zeros in a number or a numeric
    // pre-release identifier, empty pre-release, build or dot-separated identifiers, non-digit
    // parts, an upper-case V, surrounding space, and a number too large to hold.
    for (std::string_view text : {"", "0.4", "0.4.0.1", "01.4.0", "0.4.0-", "0.4.0-01", "0.4.0+", "0.4.x", "V0.4.0",
                                  " 0.4.0", "0.4.0-a..b", "18446744073709551616.0.0"}) {
        auto v = parse_version(text);
        EXPECT_FALSE(v) << text;
        if (!v) {
            // The message quotes the input exactly as given.
            EXPECT_EQ(v.error(), "invalid version: \"" + std::string(text) + "\"");
        }
    }
    // The lower-case "v" is dropped from text(), but the pre-release and the build metadata are
    // kept, even though build metadata is ignored when comparing.
    auto v = parse_version("v1.2.3-rc.1+sha.5");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->text(), "1.2.3-rc.1+sha.5");
}

TEST(DateText, FromRfc3339) {
    struct Case {
        std::string_view input;
        std::string_view text;
    };
    // date_text prints the hour without padding and the fraction with at least one digit and no
    // trailing zeros (.500 becomes .5). The offset is printed as sign, hours, minutes and seconds.
    // Lower-case t and z are accepted, digits past nine are cut rather than rounded, and -00:00
    // prints as +00:00:00.
    const Case cases[] = {
        {"2025-06-01T09:30:00Z", "2025-06-01 9:30:00.0 +00:00:00"},
        {"2025-06-01T12:00:05.25+03:00", "2025-06-01 12:00:05.25 +03:00:00"},
        {"2025-06-01t09:30:00z", "2025-06-01 9:30:00.0 +00:00:00"},
        {"0001-01-01T00:00:00.000000001-00:30", "0001-01-01 0:00:00.000000001 -00:30:00"},
        {"2024-02-29T23:59:59.1234567899+14:00", "2024-02-29 23:59:59.123456789 +14:00:00"},  // cut, not rounded
        {"2000-12-31T05:06:07.500-05:45", "2000-12-31 5:06:07.5 -05:45:00"},
        {"2025-06-01T09:30:00-00:00", "2025-06-01 9:30:00.0 +00:00:00"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_rfc3339(c.input);
        ASSERT_TRUE(parsed) << c.input << ": " << parsed.error();
        EXPECT_EQ(date_text(*parsed), c.text) << c.input;
    }
}

TEST(DateText, RefusesWhatIsNotRfc3339) {
    // Refused inputs include a missing time or offset and a space separator. Also refused are
    // February 29 in non-leap years (1900 is divisible by 100 but not by 400), and a month, day,
    // hour, minute or second out of range, including second 60. An empty fraction, an offset
    // without a colon or of 24 hours, a one-digit hour, trailing text and a signed year are
    // refused too.
    for (std::string_view input :
         {"", "2025-06-01", "2025-06-01T09:30:00", "2025-06-01 09:30:00Z", "2023-02-29T00:00:00Z",
          "1900-02-29T00:00:00Z", "2025-13-01T00:00:00Z", "2025-04-31T00:00:00Z", "2025-06-01T24:00:00Z",
          "2025-06-01T09:60:00Z", "2025-06-01T09:30:60Z", "2025-06-01T09:30:00.Z", "2025-06-01T09:30:00+0300",
          "2025-06-01T09:30:00+24:00", "2025-06-01T9:30:00Z", "2025-06-01T09:30:00Zx", "+2025-06-01T09:30:00Z"}) {
        auto parsed = parse_rfc3339(input);
        EXPECT_FALSE(parsed) << input;
        if (!parsed) {
            EXPECT_EQ(parsed.error(), "invalid RFC 3339 date-time: \"" + std::string(input) + "\"");
        }
    }
}

TEST(DateText, YearsBeyondFourDigitsAndOffsetSeconds) {
    OffsetDateTime v;
    // A year above four digits gets an explicit plus sign. 100 nanoseconds prints as .0000001,
    // with the trailing zeros of the nine-digit fraction dropped.
    v.year = 12345;
    v.month = 3;
    v.day = 4;
    v.hour = 5;
    v.minute = 6;
    v.second = 7;
    v.nanosecond = 100;
    // The offset is kept in separate fields; -30 seconds alone prints -00:00:30.
    v.offset_seconds = -30;
    EXPECT_EQ(date_text(v), "+12345-03-04 5:06:07.0000001 -00:00:30");
    // A negative year is padded to four digits after its minus sign.
    v.year = -5;
    v.offset_seconds = 0;
    // With the seconds reset, one offset hour alone prints +01:00:00.
    v.offset_hours = 1;
    EXPECT_EQ(date_text(v), "-0005-03-04 5:06:07.0000001 +01:00:00");
}

TEST(UpdateInfoJson, MembersInOrderNullsKept) {
    // Members come in a fixed order. Quotes and the newline in the notes are escaped, while
    // Cyrillic text passes as UTF-8. Absent notes or date become null rather than being left out.
    EXPECT_EQ(update_info_to_json({"0.5.0", "Исправления\n\"кавычки\"", "2025-06-01 9:30:00.0 +00:00:00"}),
              R"({"version":"0.5.0","notes":"Исправления\n\"кавычки\"","date":"2025-06-01 9:30:00.0 +00:00:00"})");
    EXPECT_EQ(update_info_to_json({"0.5.0", std::nullopt, std::nullopt}),
              R"({"version":"0.5.0","notes":null,"date":null})");
}

TEST(ReleaseDocument, Reading) {
    // Every document is judged against a running version of 0.4.0 and the linux-x86_64 target.
    auto current = parse_version("0.4.0");
    ASSERT_TRUE(current);
    struct Case {
        std::string_view name;
        std::string_view doc;
        // The release as "version|notes|date|url|signature" ("-" for null), or "none".
        std::string_view expected;
    };
    // A version that is not newer yields no release, and this is decided before any download is
    // looked for, so an equal version without url or signature is fine. For a newer version, the
    // leading v is dropped and pub_date goes through date_text. The target's entry under platforms
    // wins; otherwise the top-level url and signature are used. Unknown members are ignored.
    const Case cases[] = {
        {"equal version", R"({"version":"0.4.0","url":"https://h/p","signature":"s"})", "none"},
        {"equal version without downloads", R"({"version":"0.4.0"})", "none"},
        {"older version", R"({"version":"0.3.9","url":"https://h/p","signature":"s"})", "none"},
        {"top level", R"({"version":"v0.5.0","notes":"n","pub_date":"2025-06-01T09:30:00Z","url":"https://h/p","signature":"s"})",
         "0.5.0|n|2025-06-01 9:30:00.0 +00:00:00|https://h/p|s"},
        {"nulls", R"({"version":"0.5.0","notes":null,"pub_date":null,"url":"https://h/p","signature":"s"})",
         "0.5.0|-|-|https://h/p|s"},
        {"platforms", R"({"version":"0.5.0","platforms":{"windows-x86_64":{"url":"https://h/w","signature":"w"},)"
                      R"("linux-x86_64":{"url":"https://h/l","signature":"l"}}})",
         "0.5.0|-|-|https://h/l|l"},
        {"platform entry wins over the top level",
         R"({"version":"0.5.0","url":"https://h/t","signature":"t","platforms":{"linux-x86_64":{"url":"https://h/l","signature":"l"}}})",
         "0.5.0|-|-|https://h/l|l"},
        {"top level when the platform is not listed",
         R"({"version":"0.5.0","url":"https://h/t","signature":"t","platforms":{"windows-x86_64":{"url":"https://h/w","signature":"w"}}})",
         "0.5.0|-|-|https://h/t|t"},
        {"unknown members ignored", R"({"version":"0.5.0","url":"https://h/p","signature":"s","extra":[1]})",
         "0.5.0|-|-|https://h/p|s"},
    };
    for (const auto& c : cases) {
        auto release = parse_release_document(c.doc, *current, "linux-x86_64");
        // The outer result holds a parse error, while the inner optional is empty when no update
        // is due.
        ASSERT_TRUE(release) << c.name << ": " << release.error();
        std::string got = "none";
        if (*release) {
            const auto& r = **release;
            got = r.info.version + "|" + r.info.notes.value_or("-") + "|" + r.info.date.value_or("-") + "|" + r.url +
                  "|" + r.signature;
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(ReleaseDocument, Failures) {
    auto current = parse_version("0.4.0");
    ASSERT_TRUE(current);
    struct Case {
        std::string_view doc;
        std::string_view error;
    };
    // Structural errors carry the "invalid release document" prefix, followed by the parser or
    // field message. A newer version with no download for the target gets its own message without
    // that prefix, whether nothing is given or only other platforms are listed. A url without its
    // signature is a document error, not an absent download.
    const Case cases[] = {
        {"", "invalid release document: EOF while parsing a value at line 1 column 0"},
        {"[]", "invalid release document: expected an object"},
        {R"({"notes":"n"})", "invalid release document: no \"version\""},
        {R"({"version":5})", "invalid release document: \"version\" is not a string"},
        {R"({"version":"five"})", "invalid release document: invalid version: \"five\""},
        {R"({"version":"0.5.0","notes":1,"url":"u","signature":"s"})",
         "invalid release document: \"notes\" is not a string"},
        {R"({"version":"0.5.0","pub_date":"yesterday","url":"u","signature":"s"})",
         "invalid release document: \"pub_date\": invalid RFC 3339 date-time: \"yesterday\""},
        {R"({"version":"0.5.0"})", "the release document has no download for the platform linux-x86_64"},
        {R"({"version":"0.5.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
         "the release document has no download for the platform linux-x86_64"},
        {R"({"version":"0.5.0","url":"u"})", "invalid release document: the release needs both \"url\" and \"signature\""},
        {R"({"version":"0.5.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
         "invalid release document: the entry for linux-x86_64 needs both \"url\" and \"signature\""},
        {R"({"version":"0.5.0","platforms":{"linux-x86_64":"u"}})",
         "invalid release document: the entry for linux-x86_64 is not an object"},
        {R"({"version":"0.5.0","platforms":[]})", "invalid release document: \"platforms\" is not an object"},
    };
    for (const auto& c : cases) {
        auto release = parse_release_document(c.doc, *current, "linux-x86_64");
        ASSERT_FALSE(release) << c.doc;
        EXPECT_EQ(release.error(), c.error) << c.doc;
    }
}

TEST(ReleaseComment, NamesTheVersionAndThePlatformAsWords) {
    struct Case {
        std::string_view comment;
        bool names;
    };
    // A comment names a release only when the exact version and the exact platform each appear as
    // whole words, split by spaces or tabs, in any order and among other words. A pre-release, a
    // four-part version, a "v" prefix, a longer platform name or colon-joined text does not count.
    const Case cases[] = {
        {"tesmir 0.5.0 linux-x86_64", true},
        {"linux-x86_64\t0.5.0", true},
        {"  tesmir   0.5.0  linux-x86_64  built 2025-06-01", true},
        {"tesmir 0.5.0", false},
        {"tesmir linux-x86_64", false},
        {"tesmir 0.5.0-rc.1 linux-x86_64", false},
        {"tesmir 0.5.0.1 linux-x86_64", false},
        {"tesmir v0.5.0 linux-x86_64", false},
        {"tesmir 0.5.0 linux-x86_64x", false},
        {"tesmir:0.5.0:linux-x86_64", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(comment_names_release(c.comment, "0.5.0", "linux-x86_64"), c.names) << c.comment;
    }
}

TEST(Settings, BuildDefaults) {
    auto s = default_settings();
    // Only the length of the built-in key is pinned here.
    EXPECT_EQ(s.pubkey.size(), 152U);
    EXPECT_EQ(s.install_mode, "passive");
    // The running version must be the project version that the build passes in.
    EXPECT_EQ(s.current_version, TESMIR_PROJECT_VERSION);
    EXPECT_TRUE(s.download_dir.empty());
    // The release address is the builder's to give; without one the build
    // has no updater at all.
    auto updater = Updater::create(s);
    if (s.endpoint.empty()) {
        ASSERT_FALSE(updater);
        EXPECT_EQ(updater.error(), kNoReleaseAddress);
    } else {
        // When an endpoint is given it must be HTTPS, and creation must then succeed.
        EXPECT_TRUE(s.endpoint.starts_with("https://")) << s.endpoint;
        EXPECT_TRUE(updater) << updater.error();
    }
}

TEST(Settings, UnusableOnesRefused) {
    auto good = default_settings();
    // A loopback HTTPS endpoint makes the defaults creatable, so each case below breaks one
    // setting and expects its own message.
    good.endpoint = "https://127.0.0.1/dl/tesmir/latest.json";
    struct Case {
        std::string_view name;
        UpdaterSettings settings;
        std::string_view error;
    };
    // Copies the good settings and applies one change, so the cases stay independent.
    auto with = [&](auto change) {
        UpdaterSettings s = good;
        change(s);
        return s;
    };
    // The key is checked in stages: first that it is Base64, then that it decodes to a comment
    // line and a key line, then that the key line is a minisign key.
    const Case cases[] = {
        {"plain HTTP", with([](auto& s) { s.endpoint = "http://127.0.0.1/dl/tesmir/latest.json"; }),
         "the update endpoint is not an HTTPS address: http://127.0.0.1/dl/tesmir/latest.json"},
        {"key not Base64", with([](auto& s) { s.pubkey = "not base64!"; }), "invalid updater public key: not Base64"},
        {"key line only", with([](auto& s) { s.pubkey = "UldSWk5UamZrZzk3a0dJZ0JOUWpFMGRJVWxIWHJFcTNTSnV1VU1yYytJWG9pbWNOWXk5UmVRdkM="; }),
         "invalid updater public key: expected a comment line and a key line"},
        {"short key",
         with([](auto& s) { s.pubkey = "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldSWk5UamZrZzk3a0dJZ0JOUWpFMGRJ"; }),
         "invalid updater public key: the key line is not a minisign key"},
        {"mode", with([](auto& s) { s.install_mode = "silent"; }), "unknown install mode: silent"},
        {"version", with([](auto& s) { s.current_version = "0.4"; }),
         "the running version does not read: invalid version: \"0.4\""},
    };
    for (const auto& c : cases) {
        auto updater = Updater::create(c.settings);
        ASSERT_FALSE(updater) << c.name;
        EXPECT_EQ(updater.error(), c.error) << c.name;
    }
}

TEST(InstallMode, InstallerArguments) {
    // passive and quiet each map to the matching installer flag, while basicUi adds no argument.
    EXPECT_EQ(installer_args("passive"), std::vector<std::string>{"--passive"});
    EXPECT_EQ(installer_args("quiet"), std::vector<std::string>{"--quiet"});
    EXPECT_EQ(installer_args("basicUi"), std::vector<std::string>{});
}

}  // namespace
}  // namespace tesmir::updater
