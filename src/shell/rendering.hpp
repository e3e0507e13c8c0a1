// How the web views draw. WebKit composites through OpenGL by default; where
// the only OpenGL is Mesa's software renderer (no GPU, or software forced),
// that costs several cores for a page that merely animates, so the views
// paint on the CPU path instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmir::shell {

enum class Rendering {
    // WebKit's own choice: accelerated compositing through the GPU.
    Gpu,
    // No accelerated compositing: the page is painted on the CPU.
    Cpu,
};

// What the machine offers for drawing, as far as it can be told cheaply
// before any window exists.
struct DisplayFacts {
    // The kernel drivers of the render nodes (/dev/dri/renderD*) this user
    // can open; empty where the driver cannot be read.
    std::vector<std::string> render_node_drivers;
    // The environment asks Mesa for its software renderer
    // (LIBGL_ALWAYS_SOFTWARE, GALLIUM_DRIVER=llvmpipe/softpipe).
    bool software_gl_forced = false;
};

// Gpu only where a render node of a real GPU driver is usable and software
// OpenGL is not forced.
[[nodiscard]] Rendering choose_rendering(const DisplayFacts& facts);

// The value of the test builds' --rendering=gpu|cpu switch.
[[nodiscard]] std::optional<Rendering> parse_rendering(std::string_view value);

// Whether an environment value of LIBGL_ALWAYS_SOFTWARE / GALLIUM_DRIVER
// forces software OpenGL (null: unset).
[[nodiscard]] bool forces_software_gl(const char* libgl_always_software, const char* gallium_driver);

[[nodiscard]] std::string_view rendering_name(Rendering rendering);

}  // namespace tesmir::shell
