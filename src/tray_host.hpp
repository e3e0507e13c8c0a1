// The platform's tray icon as the shell holds it: the tray module creates one
// (a StatusNotifierItem here) and the shell's app handle forwards its tray
// operations to it.
#pragma once

#include <string_view>

#include "src/app_handle.hpp"

namespace tesmir::app {

class TrayHost {
public:
    virtual ~TrayHost() = default;
    virtual bool set_icon(const RgbaImage& image) = 0;
    virtual bool set_tooltip(std::string_view text) = 0;
    virtual bool set_menu(const TrayMenu& menu) = 0;
};

}  // namespace tesmir::app
