// The tray's built-in images, decoded to RGBA pixels where they are used.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_state.hpp"
#include "src/app_handle.hpp"

namespace tesmir::tray {

// What every image use fails with when built-in data does not decode (only a
// defect of the build can cause it).
inline constexpr std::string_view kDecodePngText = "decode embedded tray PNG";

inline constexpr std::uint32_t kTrayImageSize = 64;
inline constexpr std::size_t kSpinnerFrameCount = 12;

using ImageResult = std::expected<app::RgbaImage, std::string>;

// PNG data to RGBA pixels (straight alpha); kDecodePngText on any failure.
[[nodiscard]] ImageResult decode_tray_png(std::span<const unsigned char> png);

// RGBA pixels back to PNG data, for platforms whose menus take PNG images.
[[nodiscard]] std::expected<std::vector<unsigned char>, std::string> encode_png(const app::RgbaImage& image);

// Green for connected, red for error, grey for disconnected and any other
// code. The connecting state has no static icon: the spinner stands for it
// (and Connecting here gives the grey one).
[[nodiscard]] ImageResult tray_icon_for_state(core::CoreState code);

// The twelve spinner frames in frame order.
[[nodiscard]] std::expected<std::vector<app::RgbaImage>, std::string> tray_spinner_frames();

enum class MenuIcon { Show, Connect, Disconnect, Quit };
[[nodiscard]] ImageResult tray_menu_icon(MenuIcon icon);

}  // namespace tesmir::tray
