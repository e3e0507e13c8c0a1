// Peak heap of the subscription import for the bodies that cost the most
// memory a byte: however a body is shaped, reading it takes at most six times
// its size, beyond the profiles it yields.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <tuple>

#include "bench/body_shapes.hpp"
#include "bench/counting_heap.hpp"
#include "core/json.hpp"
#include "core/subscription.hpp"
#include "src/commands/commands.hpp"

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

// Every body shape, the real ones and the hostile ones (bench/body_shapes.hpp),
// through the import as the commands run it and through parse_subscription:
// the peak heap stays within six times the body (minimal links: beyond their
// result), and the work, counted as the heap's traffic (blocks taken and the
// bytes they hold), stays within a bound for each byte and grows with the
// body no faster than the body does.
struct Cost {
    std::size_t peak = 0;         // beyond what was there before
    std::size_t allocations = 0;  // blocks taken
    std::size_t allocated = 0;    // the bytes they held
    std::size_t output = 0;       // the answer's size, or the profiles found
};

template <class Work>
Cost cost_of(Work&& work) {
    const std::size_t base = bench::heap_live();
    const std::size_t allocations = bench::heap_allocations();
    const std::size_t allocated = bench::heap_allocated();
    bench::reset_heap_peak();
    Cost cost;
    cost.output = work();
    cost.peak = bench::heap_peak() - base;
    cost.allocations = bench::heap_allocations() - allocations;
    cost.allocated = bench::heap_allocated() - allocated;
    return cost;
}

std::size_t command(const char* name, const Json& args) {
    app::CommandContext context;
    auto answer = app::invoke_handler(context, name, args);
    EXPECT_TRUE(answer.has_value()) << name;
    return answer ? answer->size() : 0;
}

struct Costs {
    Cost parse_sub;
    Cost import;
    Cost reading;
};

Costs costs_of(const bench::BodyShape& shape, std::size_t size, std::size_t& body_size) {
    Json args = Json::object();
    args["body"] = shape.make(size);
    const std::string& body = args["body"].get_ref<const std::string&>();
    body_size = body.size();
    Costs costs;
    costs.import = cost_of([&] { return command("import_subscription", args); });
    args["userinfo"] = nullptr;
    costs.parse_sub = cost_of([&] { return command("parse_sub", args); });
    costs.reading = cost_of([&] { return parse_subscription(body).size(); });
    return costs;
}

constexpr std::size_t kSize = 1 << 19;

TEST(ImportShapesMemory, PeakHeapAndWorkStayWithinTheirBoundsForEveryShape) {
    for (const auto& shape : bench::body_shapes()) {
        const bool minimal_links = std::string_view(shape.name) == "minimal_links";
        std::size_t small = 0;
        std::size_t large = 0;
        const Costs at_small = costs_of(shape, kSize, small);
        const Costs at_large = costs_of(shape, 4 * kSize, large);
        EXPECT_EQ(at_large.reading.output != 0, shape.yields_profiles) << shape.name;
        for (const auto& [path, cost, earlier] :
             {std::tuple{"parse_sub", at_large.parse_sub, at_small.parse_sub},
              std::tuple{"import_subscription", at_large.import, at_small.import},
              std::tuple{"parse_subscription", at_large.reading, at_small.reading}}) {
            const bool reading = std::string_view(path) == "parse_subscription";
            // Minimal links are the one shape whose result outgrows the body:
            // the answer, or for parse_subscription the profiles themselves.
            const std::size_t result = !minimal_links ? 0 : reading ? cost.output * sizeof(Profile) : cost.output;
            EXPECT_LE(cost.peak, 6 * large + result)
                << shape.name << " through " << path << ": " << cost.peak << " bytes at most for a body of " << large;
            EXPECT_LE(cost.allocated, 12 * large + 2 * result)
                << shape.name << " through " << path << ": " << cost.allocated << " bytes taken";
            EXPECT_LE(cost.allocations, large / 16 + 64)
                << shape.name << " through " << path << ": " << cost.allocations << " blocks";
            // Four times the body, the work of about four (a list that grows
            // by doubling may have just doubled at one size and not at the
            // other): a cost that grows with the square would be sixteen.
            const double growth = static_cast<double>(large) / static_cast<double>(small);
            EXPECT_LE(static_cast<double>(cost.allocated), 2 * growth * static_cast<double>(earlier.allocated) + 65536)
                << shape.name << " through " << path;
            EXPECT_LE(static_cast<double>(cost.allocations), 2 * growth * static_cast<double>(earlier.allocations) + 64)
                << shape.name << " through " << path;
        }
    }
}

}  // namespace
}  // namespace tesmir::core
