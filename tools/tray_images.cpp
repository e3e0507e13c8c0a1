// Build-time generator of the tray's images: draws every icon with cairo as a
// 64x64 RGBA PNG and writes them out as a C++ source of byte arrays, so the
// program carries them without any file beside it.
//
// Usage: tesmir-tray-images OUTPUT.cpp

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 64;
constexpr double kCentreX = 32.0;
constexpr double kCentreY = 34.0;
constexpr double kRingRadius = 19.0;
constexpr double kStroke = 6.0;

struct Colour {
    double r, g, b;
};

constexpr Colour hex(unsigned value) {
    return {((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0};
}

constexpr Colour kAmber = hex(0xE7B25C);
constexpr Colour kGreen = hex(0x6F9A82);
constexpr Colour kRed = hex(0xD9534F);
constexpr Colour kGrey = hex(0x969CA8);

// Angles count clockwise from 12 o'clock in degrees, as one reads a dial;
// cairo counts clockwise from 3 o'clock in radians.
double dial(double degrees) { return (degrees - 90.0) * std::numbers::pi / 180.0; }

void set_colour(cairo_t* cr, Colour c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

void stroke_arc(cairo_t* cr, Colour c, double alpha, double from, double to) {
    cairo_new_path(cr);
    cairo_arc(cr, kCentreX, kCentreY, kRingRadius, dial(from), dial(to));
    set_colour(cr, c, alpha);
    cairo_stroke(cr);
}

void stroke_stem(cairo_t* cr, Colour c) {
    cairo_new_path(cr);
    cairo_move_to(cr, kCentreX, 8.0);
    cairo_line_to(cr, kCentreX, kCentreY);
    set_colour(cr, c);
    cairo_stroke(cr);
}

// The power glyph: a ring (open at the bottom by about 50 degrees unless
// closed) and a stem from above the ring's top down to the centre.
void power_glyph(cairo_t* cr, Colour c, bool closed) {
    if (closed) {
        stroke_arc(cr, c, 1.0, 0.0, 360.0);
    } else {
        stroke_arc(cr, c, 1.0, 180.0 + 25.0, 360.0 + 180.0 - 25.0);
    }
    stroke_stem(cr, c);
}

// Frame `index` of the spinner: the faint whole ring, a bright arc of about
// 100 degrees starting at 3 o'clock and turning 30 degrees a frame, the stem.
void spinner_frame(cairo_t* cr, int index) {
    stroke_arc(cr, kAmber, 70.0 / 255.0, 0.0, 360.0);
    double start = 90.0 + 30.0 * index;
    stroke_arc(cr, kAmber, 1.0, start, start + 100.0);
    stroke_stem(cr, kAmber);
}

// An application window: a rounded square with a title-bar line near its top.
void window_glyph(cairo_t* cr) {
    const double left = 10, top = 10, right = 54, bottom = 54, radius = 8;
    cairo_new_path(cr);
    cairo_arc(cr, right - radius, top + radius, radius, dial(0), dial(90));
    cairo_arc(cr, right - radius, bottom - radius, radius, dial(90), dial(180));
    cairo_arc(cr, left + radius, bottom - radius, radius, dial(180), dial(270));
    cairo_arc(cr, left + radius, top + radius, radius, dial(270), dial(360));
    cairo_close_path(cr);
    cairo_move_to(cr, left, 22);
    cairo_line_to(cr, right, 22);
    set_colour(cr, kAmber);
    cairo_set_line_width(cr, 5.0);
    cairo_stroke(cr);
}

void bolt_glyph(cairo_t* cr) {
    cairo_new_path(cr);
    cairo_move_to(cr, 38, 4);
    cairo_line_to(cr, 13, 37);
    cairo_line_to(cr, 29, 37);
    cairo_line_to(cr, 24, 60);
    cairo_line_to(cr, 51, 25);
    cairo_line_to(cr, 35, 25);
    cairo_close_path(cr);
    set_colour(cr, kGreen);
    cairo_fill(cr);
}

void cross_glyph(cairo_t* cr) {
    cairo_new_path(cr);
    cairo_move_to(cr, 16, 16);
    cairo_line_to(cr, 48, 48);
    cairo_move_to(cr, 48, 16);
    cairo_line_to(cr, 16, 48);
    set_colour(cr, kGrey);
    cairo_set_line_width(cr, 7.0);
    cairo_stroke(cr);
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<unsigned char>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

template <class Draw>
std::vector<unsigned char> render(Draw&& draw) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
    cairo_t* cr = cairo_create(surface);
    cairo_set_line_width(cr, kStroke);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    draw(cr);
    std::vector<unsigned char> png;
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_write_to_png_stream(surface, append_bytes, &png);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "tesmir-tray-images: %s\n", cairo_status_to_string(status));
        std::exit(1);
    }
    return png;
}

void write_array(std::string& out, const std::string& name, const std::vector<unsigned char>& bytes) {
    out += "constexpr unsigned char " + name + "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 20 == 0) out += "\n   ";
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, " %u,", static_cast<unsigned>(bytes[i]));
        out += buffer;
    }
    out += "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tesmir-tray-images OUTPUT.cpp\n");
        return 2;
    }

    struct Image {
        std::string name;
        std::vector<unsigned char> png;
    };
    std::vector<Image> images;
    images.push_back({"kStateGrey", render([](cairo_t* cr) { power_glyph(cr, kGrey, false); })});
    images.push_back({"kStateGreen", render([](cairo_t* cr) { power_glyph(cr, kGreen, true); })});
    images.push_back({"kStateRed", render([](cairo_t* cr) { power_glyph(cr, kRed, false); })});
    images.push_back({"kMenuShow", render(window_glyph)});
    images.push_back({"kMenuConnect", render(bolt_glyph)});
    images.push_back({"kMenuDisconnect", render([](cairo_t* cr) { power_glyph(cr, kAmber, false); })});
    images.push_back({"kMenuQuit", render(cross_glyph)});
    for (int i = 0; i < 12; ++i) {
        images.push_back({"kSpinner" + std::to_string(i), render([i](cairo_t* cr) { spinner_frame(cr, i); })});
    }

    std::string out =
        "// Generated by tesmir-tray-images at build time; do not edit.\n"
        "#include \"src/tray/tray_image_data.hpp\"\n\n"
        "namespace tesmir::tray::image_data {\nnamespace {\n\n";
    for (const auto& image : images) write_array(out, image.name + "Png", image.png);
    out += "\n}  // namespace\n\n";
    for (const auto& image : images) {
        if (image.name.starts_with("kSpinner")) continue;
        out += "const std::span<const unsigned char> " + image.name + "{" + image.name + "Png};\n";
    }
    out += "const std::array<std::span<const unsigned char>, 12> kSpinner{\n";
    for (int i = 0; i < 12; ++i) out += "    std::span<const unsigned char>{kSpinner" + std::to_string(i) + "Png},\n";
    out += "};\n\n}  // namespace tesmir::tray::image_data\n";

    cairo_debug_reset_static_data();

    std::string temporary = std::string(argv[1]) + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << out;
        if (!file.flush()) {
            std::fprintf(stderr, "tesmir-tray-images: cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), argv[1]) != 0) {
        std::perror("tesmir-tray-images: rename");
        return 1;
    }
    return 0;
}
