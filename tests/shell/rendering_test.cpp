/*
 * Checks the choice between GPU and CPU rendering from display facts, which inputs count as
 * forcing software OpenGL, and the exact spellings of the rendering switch.
 */
#include "src/shell/rendering.hpp"

#include <gtest/gtest.h>

namespace tesmir::shell {
namespace {

TEST(Rendering, GpuOnlyWithTheRenderNodeOfARealDriver) {
    struct Case {
        DisplayFacts facts;
        Rendering expected;
    };
    // The expected rule: GPU when any render-node driver is outside the software-only set, even an
    // unreadable (empty) one, unless software GL is forced, which wins over a real driver.
    const Case cases[] = {
        {{{}, false}, Rendering::Cpu},                    // no render node: Mesa's llvmpipe
        {{{"i915"}, false}, Rendering::Gpu},
        {{{"amdgpu", "vgem"}, false}, Rendering::Gpu},
        {{{"vgem"}, false}, Rendering::Cpu},              // software-only kernel drivers
        {{{"vkms", "simpledrm"}, false}, Rendering::Cpu},
        {{{""}, false}, Rendering::Gpu},                  // driver unreadable: taken for a GPU
        {{{"i915"}, true}, Rendering::Cpu},               // software OpenGL forced
    };
    for (const auto& c : cases) {
        // Only the first driver name labels a failing row.
        EXPECT_EQ(choose_rendering(c.facts), c.expected)
            << (c.facts.render_node_drivers.empty() ? "(none)" : c.facts.render_node_drivers.front());
    }
}

TEST(Rendering, SoftwareOpenGlForcedAsMesaReadsIt) {
    EXPECT_FALSE(forces_software_gl(nullptr, nullptr));
    // The first argument counts only for "1", "true", "y" and "yes"; "2", the empty string and any
    // other value do not force software.
    for (const char* yes : {"1", "true", "y", "yes"}) EXPECT_TRUE(forces_software_gl(yes, nullptr)) << yes;
    for (const char* no : {"0", "false", "", "no", "2"}) EXPECT_FALSE(forces_software_gl(no, nullptr)) << no;
    // The second argument forces software only for the named software rasterizers, not for
    // hardware driver names.
    for (const char* sw : {"llvmpipe", "softpipe", "swr"}) EXPECT_TRUE(forces_software_gl(nullptr, sw)) << sw;
    EXPECT_FALSE(forces_software_gl(nullptr, "radeonsi"));
    EXPECT_FALSE(forces_software_gl(nullptr, "iris"));
}

TEST(Rendering, TheSwitchValues) {
    // Parsing is case-sensitive and rejects the empty string; rendering_name gives back the parsed
    // spelling.
    EXPECT_EQ(parse_rendering("gpu"), Rendering::Gpu);
    EXPECT_EQ(parse_rendering("cpu"), Rendering::Cpu);
    EXPECT_EQ(parse_rendering(""), std::nullopt);
    EXPECT_EQ(parse_rendering("GPU"), std::nullopt);
    EXPECT_EQ(rendering_name(Rendering::Gpu), "gpu");
    EXPECT_EQ(rendering_name(Rendering::Cpu), "cpu");
}

}  // namespace
}  // namespace tesmir::shell
