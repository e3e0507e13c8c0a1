/*
 * Checks the tray's images: state icons, spinner frames and menu icons must be 64×64 RGBA with
 * transparent corners, one fully opaque colour and the expected shape. Small helpers read one
 * pixel's bytes, the single opaque colour and the alpha at a point on the power glyph's ring. The
 * tests also check that bad PNG data fails to decode and that a PNG encode/decode round trip keeps
 * the pixels.
 */
#include "src/tray/tray_images.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

#include "src/tray/tray_image_data.hpp"

namespace tesmir::tray {
namespace {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

// The colours the tests expect of the fully opaque pixels, as 8-bit RGB.
constexpr Rgb kAmber{0xE7, 0xB2, 0x5C};
constexpr Rgb kGreen{0x6F, 0x9A, 0x82};
constexpr Rgb kRed{0xD9, 0x53, 0x4F};
constexpr Rgb kGrey{0x96, 0x9C, 0xA8};

// Pixels are row-major with four bytes each, so (x, y) starts at (y × width + x) × 4 and byte 3 is
// alpha. There is no bounds check, so callers must stay inside the image.
const std::uint8_t* pixel(const app::RgbaImage& image, int x, int y) {
    return &image.pixels[(static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4];
}

// The colour of the fully opaque pixels; fails when they differ or there are
// none (anti-aliased edges are only partly opaque).
std::optional<Rgb> opaque_colour(const app::RgbaImage& image) {
    std::optional<Rgb> colour;
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        if (image.pixels[i + 3] != 255) continue;
        Rgb here{image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
        // The first opaque pixel that differs from an earlier one ends the scan with nullopt, not
        // with a colour.
        if (colour && *colour != here) return std::nullopt;
        colour = here;
    }
    return colour;
}

// The alpha on the ring at a dial angle (degrees clockwise from 12 o'clock).
int ring_alpha(const app::RgbaImage& image, double degrees) {
    // Subtracting 90° makes 0° point up. So 0° samples (32, 15) at the ring's top, 90° samples
    // (51, 34) and 180° samples (32, 53).
    const double a = (degrees - 90.0) * std::numbers::pi / 180.0;
    const int x = static_cast<int>(std::lround(32.0 + 19.0 * std::cos(a)));
    const int y = static_cast<int>(std::lround(34.0 + 19.0 * std::sin(a)));
    return pixel(image, x, y)[3];
}

void expect_icon_shape(const app::RgbaImage& image, const char* what) {
    EXPECT_EQ(image.width, kTrayImageSize) << what;
    EXPECT_EQ(image.height, kTrayImageSize) << what;
    // ASSERT rather than EXPECT, so the corner reads below never run past a short pixel buffer.
    ASSERT_EQ(image.pixels.size(), 64u * 64u * 4u) << what;
    for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 63}, {63, 63}}) {
        EXPECT_EQ(pixel(image, x, y)[3], 0) << what << ": transparent background";
    }
}

// Codes 1, 4 and 255 are expected in the same grey as code 0. Only code 2 closes the ring at the
// bottom, and it is green.
TEST(TrayImages, StateIconsArePowerGlyphsInTheirColoursOpenAtTheBottomExceptConnected) {
    const struct {
        std::uint8_t code;
        Rgb colour;
        bool closed;
    } cases[] = {{0, kGrey, false}, {2, kGreen, true}, {3, kRed, false}, {1, kGrey, false}, {4, kGrey, false},
                 {255, kGrey, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        auto icon = tray_icon_for_state(static_cast<core::CoreState>(c.code));
        ASSERT_TRUE(icon) << icon.error();
        expect_icon_shape(*icon, "state icon");
        EXPECT_EQ(opaque_colour(*icon), c.colour);
        EXPECT_EQ(ring_alpha(*icon, 180.0), c.closed ? 255 : 0) << "the ring's bottom";
        EXPECT_EQ(ring_alpha(*icon, 90.0), 255) << "the ring's side";
        EXPECT_EQ(pixel(*icon, 32, 10)[3], 255) << "the stem above the ring";
        EXPECT_EQ(pixel(*icon, 32, 30)[3], 255) << "the stem down to the centre";
    }
}

TEST(TrayImages, SpinnerFramesTurnABrightArcThirtyDegreesClockwiseOverAFaintRing) {
    auto frames = tray_spinner_frames();
    ASSERT_TRUE(frames) << frames.error();
    ASSERT_EQ(frames->size(), kSpinnerFrameCount);
    std::set<std::vector<std::uint8_t>> distinct;
    for (std::size_t k = 0; k < frames->size(); ++k) {
        SCOPED_TRACE(k);
        const auto& frame = (*frames)[k];
        expect_icon_shape(frame, "spinner frame");
        distinct.insert(frame.pixels);
        // Frame k's arc is expected to start at 90° + 30k and to cover at least start + 10°
        // through start + 90°, with the ring at alpha 70 elsewhere.
        const double start = 90.0 + 30.0 * static_cast<double>(k);
        EXPECT_EQ(ring_alpha(frame, start + 10.0), 255) << "the arc's start";
        EXPECT_EQ(ring_alpha(frame, start + 90.0), 255) << "the arc's end";
        // The stem covers the ring's top, so the faint ring is looked at away from it.
        for (double faint : {start - 20.0, start + 150.0, start + 200.0}) {
            const double from_top = std::fmod(faint, 360.0);
            // Samples within 15° of the top are skipped. For example, frame 10 starts at 390°, so
            // its sample at 370° reduces to 10° and is not checked.
            if (from_top < 15.0 || from_top > 345.0) continue;
            EXPECT_EQ(ring_alpha(frame, faint), 70) << "the faint ring at " << faint;
        }
        EXPECT_EQ(opaque_colour(frame), kAmber);
    }
    // Every frame's pixels must differ from every other frame's, since the set keeps only distinct
    // buffers.
    EXPECT_EQ(distinct.size(), kSpinnerFrameCount);
}

TEST(TrayImages, MenuIconsHaveTheirColours) {
    const struct {
        MenuIcon icon;
        Rgb colour;
    } cases[] = {{MenuIcon::Show, kAmber}, {MenuIcon::Connect, kGreen}, {MenuIcon::Disconnect, kAmber},
                 {MenuIcon::Quit, kGrey}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.icon));
        auto icon = tray_menu_icon(c.icon);
        ASSERT_TRUE(icon) << icon.error();
        expect_icon_shape(*icon, "menu icon");
        EXPECT_EQ(opaque_colour(*icon), c.colour);
    }
    // The disconnect item shows the power glyph, open at the bottom.
    auto disconnect = tray_menu_icon(MenuIcon::Disconnect);
    // The ring is sampled at its bottom (180°) and its left side (270°).
    EXPECT_EQ(ring_alpha(*disconnect, 180.0), 0);
    EXPECT_EQ(ring_alpha(*disconnect, 270.0), 255);
}

// All three inputs must fail with the same fixed message: an empty buffer, data that is not a PNG,
// and the embedded grey icon cut to half its length.
TEST(TrayImages, DataThatDoesNotDecodeGivesTheFixedMessage) {
    const std::vector<unsigned char> garbage{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    std::vector<unsigned char> truncated(image_data::kStateGrey.begin(), image_data::kStateGrey.end());
    truncated.resize(truncated.size() / 2);
    for (const auto& data : {std::vector<unsigned char>{}, garbage, truncated}) {
        auto image = decode_tray_png(data);
        ASSERT_FALSE(image) << data.size();
        EXPECT_EQ(image.error(), "decode embedded tray PNG");
    }
}

TEST(TrayImages, EncodingGivesBackTheSamePixels) {
    app::RgbaImage image{{}, 3, 2};
    // A 3×2 image needs 3 × 2 × 4 = 24 bytes, and i × 11 stays within 0..253, so no byte wraps.
    for (std::uint8_t i = 0; i < 24; ++i) image.pixels.push_back(static_cast<std::uint8_t>(i * 11));
    auto png = encode_png(image);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(decode_tray_png(*png), image);

    // With 23 bytes the buffer no longer matches width × height × 4, and encoding is expected to
    // refuse it.
    image.pixels.pop_back();
    EXPECT_FALSE(encode_png(image));
}

}  // namespace
}  // namespace tesmir::tray
