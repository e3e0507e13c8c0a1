// Whole outputs of the readers and the engine plan over fixed inputs, as they
// were when these fixtures were written: links of every kind and fault, the
// four body shapes, and plans over a spread of profiles. Any change in a text,
// a member order or an error shows here as a difference.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"
#include "core/json.hpp"
#include "core/link.hpp"
#include "core/plan.hpp"
#include "core/profile.hpp"
#include "core/subscription.hpp"

namespace tesmir::core {
namespace {

std::string golden(std::string_view name) {
    std::ifstream in(std::string(TESMIR_FIXTURES_DIR) + "/golden/" + std::string(name), std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(Golden, Links) {
    const auto inputs = lines(golden("links.jsonl"));
    const auto expected = lines(golden("links.expected"));
    ASSERT_EQ(inputs.size(), expected.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto link = parse_json(inputs[i]);
        ASSERT_TRUE(link && link->is_string()) << inputs[i];
        const auto profile = parse_link(link->get_ref<const std::string&>());
        EXPECT_EQ(profile ? profile_to_json(*profile) : "error: " + core_error_text(profile.error()), expected[i])
            << inputs[i];
    }
}

TEST(Golden, Bodies) {
    for (const char* shape : {"plain", "base64", "clash", "xray"}) {
        std::string out = "[";
        bool first = true;
        for (const auto& profile : parse_subscription(golden(std::string(shape) + ".body"))) {
            if (!first) out += ",\n";
            first = false;
            profile_to_json(profile, out);
        }
        EXPECT_EQ(out + "]\n", golden(std::string(shape) + ".expected")) << shape;
    }
}

TEST(Golden, Plans) {
    std::string out;
    for (const auto& line : lines(golden("plan_profiles.jsonl"))) {
        const auto parsed = parse_json(line);
        ASSERT_TRUE(parsed) << line;
        const auto profile = profile_from_json(*parsed);
        ASSERT_TRUE(profile) << line;
        auto plan = build_core_configs(*profile, default_tun_options());
        if (!plan) {
            out += "error: " + core_error_text(plan.error()) + "\n";
            continue;
        }
        out += std::string(engine_label(*plan)) + "\n";
        for (const auto& file : core_config_files(std::move(*plan))) {
            out += std::string(file.file_name) + "\n" + to_indented_json(file.config) + "\n";
        }
    }
    // One comparison for the whole text keeps a failure readable at its first difference.
    const std::string want = golden("plans.expected");
    const auto diverges = std::mismatch(out.begin(), out.end(), want.begin(), want.end());
    EXPECT_EQ(out, want) << "first difference at byte " << (diverges.first - out.begin());
}

}  // namespace
}  // namespace tesmir::core
