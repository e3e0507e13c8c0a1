/*
 * Decodes the compiled-in PNGs to 8-bit RGBA with libpng's simplified API and encodes RGBA back to
 * PNG; the state, spinner and menu lookups each pick an embedded image and decode it anew on every
 * call.
 */
#include "src/tray/tray_images.hpp"

#include <png.h>

#include <cstring>

#include "src/tray/tray_image_data.hpp"

namespace tesmir::tray {
namespace {

std::unexpected<std::string> decode_failure() { return std::unexpected(std::string(kDecodePngText)); }

}  // namespace

ImageResult decode_tray_png(std::span<const unsigned char> png) {
    png_image image;
    // The simplified API needs a zeroed struct with its version set before any read.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    // An empty span is rejected before libpng sees it.
    if (png.empty() || png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
        png_image_free(&image);
        return decode_failure();
    }
    // Eight bits a channel without a linear format: libpng leaves the colours
    // unpremultiplied.
    image.format = PNG_FORMAT_RGBA;
    app::RgbaImage out;
    out.width = image.width;
    out.height = image.height;
    // With the RGBA format this is width × height × 4 bytes, for example 1936 for 22 × 22.
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 lets libpng take the stride from the width.
    if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return decode_failure();
    }
    return out;
}

std::expected<std::vector<unsigned char>, std::string> encode_png(const app::RgbaImage& image) {
    // Zero sizes and mismatched lengths fail before libpng is called.
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() != std::size_t{image.width} * image.height * 4) {
        return std::unexpected(std::string("encode tray PNG: pixel data does not match the size"));
    }
    png_image info;
    std::memset(&info, 0, sizeof info);
    info.version = PNG_IMAGE_VERSION;
    info.width = image.width;
    info.height = image.height;
    info.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // The first pass, with a null buffer, only measures the PNG's size; the second writes into a
    // buffer of that size, and size is then set to the bytes actually written.
    if (png_image_write_to_memory(&info, nullptr, &size, 0, image.pixels.data(), 0, nullptr) == 0) {
        return std::unexpected(std::string("encode tray PNG"));
    }
    std::vector<unsigned char> out(size);
    if (png_image_write_to_memory(&info, out.data(), &size, 0, image.pixels.data(), 0, nullptr) == 0) {
        return std::unexpected(std::string("encode tray PNG"));
    }
    out.resize(size);
    return out;
}

ImageResult tray_icon_for_state(core::CoreState code) {
    switch (code) {
        case core::CoreState::Connected: return decode_tray_png(image_data::kStateGreen);
        case core::CoreState::Error: return decode_tray_png(image_data::kStateRed);
        // Disconnected, Connecting and any other code get the grey icon.
        default: return decode_tray_png(image_data::kStateGrey);
    }
}

std::expected<std::vector<app::RgbaImage>, std::string> tray_spinner_frames() {
    std::vector<app::RgbaImage> frames;
    frames.reserve(image_data::kSpinner.size());
    for (auto png : image_data::kSpinner) {
        auto frame = decode_tray_png(png);
        // The first frame that fails to decode fails the whole set.
        if (!frame) return std::unexpected(std::move(frame.error()));
        frames.push_back(std::move(*frame));
    }
    return frames;
}

ImageResult tray_menu_icon(MenuIcon icon) {
    switch (icon) {
        case MenuIcon::Show: return decode_tray_png(image_data::kMenuShow);
        case MenuIcon::Connect: return decode_tray_png(image_data::kMenuConnect);
        case MenuIcon::Disconnect: return decode_tray_png(image_data::kMenuDisconnect);
        case MenuIcon::Quit: return decode_tray_png(image_data::kMenuQuit);
    }
    // Reached only for a value outside the enumerators.
    return decode_failure();
}

}  // namespace tesmir::tray
