// The global shortcut Ctrl+Shift+V as a passive key grab on the X11 root
// window: it fires whichever window has the focus, ours or another
// program's.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace tesmir::shell {

enum class ShortcutState { Pressed, Released };

class GlobalShortcut {
public:
    using Handler = std::function<void(ShortcutState)>;

    GlobalShortcut() = default;
    GlobalShortcut(const GlobalShortcut&) = delete;
    GlobalShortcut& operator=(const GlobalShortcut&) = delete;
    ~GlobalShortcut();

    // Grabs Ctrl+Shift+V on the default display; runs `handler` on the event
    // loop for each press (held-down repeats left out) and release. Fails when
    // another program holds the combination or the display is not X11.
    [[nodiscard]] std::expected<void, std::string> register_ctrl_shift_v(Handler handler);

private:
    void release();

    Handler handler_;
    unsigned keycode_ = 0;
    bool grabbed_ = false;
    bool held_ = false;

    friend struct ShortcutFilter;
};

}  // namespace tesmir::shell
