// Peak heap of the subscription import for the bodies that cost the most
// memory a byte: however a body is shaped, reading it takes at most six times
// its size, beyond the profiles it yields.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "bench/counting_heap.hpp"
#include "core/subscription.hpp"

namespace tesmir::core {
namespace {

constexpr std::size_t kBodySize = 2 << 20;

// `head`, then `unit` as often as it fits in kBodySize, then `tail`.
std::string repeated(std::string_view head, std::string_view unit, std::string_view tail) {
    std::string body(head);
    body.reserve(kBodySize + tail.size());
    while (body.size() + unit.size() + tail.size() <= kBodySize) body += unit;
    body += tail;
    return body;
}

struct Peak {
    std::size_t bytes = 0;
    std::size_t profiles = 0;
};

Peak peak_of(const std::string& body) {
    const std::size_t base = bench::heap_live();
    bench::reset_heap_peak();
    Peak peak;
    {
        const auto profiles = parse_subscription(body);
        peak.profiles = profiles.size();
    }
    peak.bytes = bench::heap_peak() - base;
    return peak;
}

TEST(SubscriptionMemory, PeakHeapStaysWithinSixTimesTheBody) {
    const std::string document =
        R"({"remarks":"N","dns":{"servers":["1.1.1.1"]},"inbounds":[{"port":1080,"protocol":"socks"}],)"
        R"("outbounds":[{"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"nl.example.net","port":443,)"
        R"("users":[{"id":"6a7c1f0e-58b2-4d0c-9a5e-0123456789ab","flow":"xtls-rprx-vision"}]}]},)"
        R"("streamSettings":{"network":"tcp","security":"reality","realitySettings":{"serverName":"www.microsoft.com",)"
        R"("publicKey":"SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc","shortId":"6ba85179"}}},)"
        R"({"tag":"direct","protocol":"freedom"}],"routing":{"rules":[{"type":"field","ip":["geoip:private"]}]}})";
    const std::string link =
        "vless://6a7c1f0e-58b2-4d0c-9a5e-0123456789ab@nl-1.example.net:443?security=reality&sni=www.microsoft.com"
        "&fp=chrome&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sid=6ba85179e30d4fc2#Netherlands%201\n";
    struct Shape {
        const char* name;
        std::string body;
        bool yields_profiles;
    };
    const Shape shapes[] = {
        {"empty objects", repeated("[", "{},", "{}]"), false},
        {"numbers", repeated("[", "1,", "1]"), false},
        {"strings", repeated("[", "\"vless://id@h:1\",", "\"\"]"), false},
        {"empty arrays", repeated("[", "[],", "[]]"), false},
        {"deep arrays", repeated("", "[", ""), false},
        {"deep objects", repeated("", "{\"a\":", ""), false},
        {"Xray documents", repeated("[", document + ",", document + "]"), true},
        {"one long Clash entry", repeated("proxies:\n- name: x\n  type: hy2\n  server: s\n  port: 1\n  password: p\n", "  some-key: value\n", ""), true},
        {"empty Clash items", repeated("proxies:\n", "- \n", ""), false},
        {"Clash entries", repeated("proxies:\n", "- name: n\n  type: hy2\n  server: s.example\n  port: 443\n  password: p\n", ""), true},
        {"share links", repeated("", link, ""), true},
        {"lines that look like links", repeated("", "vless://@\n", ""), false},
        {"one long line", repeated("", "x", ""), false},
    };
    for (const auto& shape : shapes) {
        const Peak peak = peak_of(shape.body);
        EXPECT_EQ(peak.profiles != 0, shape.yields_profiles) << shape.name;
        EXPECT_LE(peak.bytes, 6 * shape.body.size()) << shape.name << ": " << peak.bytes << " bytes for a body of "
                                                     << shape.body.size();
    }
}

// The one shape whose result alone outgrows the body: links of a few bytes
// each, every one a whole profile. Beyond the profiles' own room the import
// still takes at most six times the body.
TEST(SubscriptionMemory, MinimalLinksCostTheirProfilesAndNoMore) {
    const std::string body = repeated("", "hy2://@a\n", "");
    const Peak peak = peak_of(body);
    ASSERT_EQ(peak.profiles, body.size() / 9);
    EXPECT_LE(peak.bytes, 6 * body.size() + peak.profiles * sizeof(Profile));
}

}  // namespace
}  // namespace tesmir::core
