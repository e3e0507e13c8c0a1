// The tray's PNG images, drawn at build time by tesmir-tray-images and
// compiled into the program (the definitions are generated).
#pragma once

#include <array>
#include <span>

namespace tesmir::tray::image_data {

// State icons: grey (disconnected and any unknown code), green, red.
extern const std::span<const unsigned char> kStateGrey;
extern const std::span<const unsigned char> kStateGreen;
extern const std::span<const unsigned char> kStateRed;

// Menu icons, one for each item that has one.
extern const std::span<const unsigned char> kMenuShow;
extern const std::span<const unsigned char> kMenuConnect;
extern const std::span<const unsigned char> kMenuDisconnect;
extern const std::span<const unsigned char> kMenuQuit;

// The twelve spinner frames in order.
extern const std::array<std::span<const unsigned char>, 12> kSpinner;

}  // namespace tesmir::tray::image_data
