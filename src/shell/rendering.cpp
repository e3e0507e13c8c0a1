#include "src/shell/rendering.hpp"

#include <algorithm>
#include <array>

namespace tesmir::shell {
namespace {

// Kernel drivers whose render nodes have no 3D hardware behind them: Mesa
// draws through llvmpipe on them all the same.
constexpr std::array<std::string_view, 3> kSoftwareDrivers{"vgem", "vkms", "simpledrm"};

// A node whose driver cannot be read (no /sys in a container) is taken for
// the common case, a GPU.
bool is_software_driver(std::string_view driver) {
    return std::ranges::find(kSoftwareDrivers, driver) != kSoftwareDrivers.end();
}

}  // namespace

Rendering choose_rendering(const DisplayFacts& facts) {
    if (facts.software_gl_forced) return Rendering::Cpu;
    const bool gpu = std::ranges::any_of(facts.render_node_drivers,
                                         [](const std::string& driver) { return !is_software_driver(driver); });
    return gpu ? Rendering::Gpu : Rendering::Cpu;
}

std::optional<Rendering> parse_rendering(std::string_view value) {
    if (value == "gpu") return Rendering::Gpu;
    if (value == "cpu") return Rendering::Cpu;
    return std::nullopt;
}

bool forces_software_gl(const char* libgl_always_software, const char* gallium_driver) {
    // Mesa's own reading of a yes.
    if (libgl_always_software != nullptr) {
        const std::string_view v = libgl_always_software;
        if (v == "1" || v == "true" || v == "y" || v == "yes") return true;
    }
    if (gallium_driver != nullptr) {
        const std::string_view v = gallium_driver;
        if (v == "llvmpipe" || v == "softpipe" || v == "swr") return true;
    }
    return false;
}

std::string_view rendering_name(Rendering rendering) { return rendering == Rendering::Gpu ? "gpu" : "cpu"; }

}  // namespace tesmir::shell
