#include "src/shell/global_shortcut.hpp"

#include <array>
#include <utility>

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace tesmir::shell {
namespace {

constexpr unsigned kModifiers = ControlMask | ShiftMask;
// The grab must hold whatever Caps Lock and Num Lock (Mod2 on nearly every
// keyboard map) are set to, so it is taken once for each combination.
constexpr std::array<unsigned, 4> kLockVariants{0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// Modifiers that make a different shortcut (Ctrl+Alt+Shift+V is not ours).
constexpr unsigned kSignificant = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

constexpr const char* kTakenText =
    "failed to register the global shortcut CommandOrControl+Shift+V: it is already taken by another program";

}  // namespace

struct ShortcutFilter {
    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* self = static_cast<GlobalShortcut*>(data);
        auto* event = static_cast<XEvent*>(native);
        if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
        if (event->xkey.keycode != self->keycode_) return GDK_FILTER_CONTINUE;
        // The release of V ends the press whatever was let go first: the
        // modifiers are often released before the key.
        const bool ours = event->type == KeyRelease ? self->held_ : (event->xkey.state & kSignificant) == kModifiers;
        if (!ours) return GDK_FILTER_CONTINUE;
        if (event->type == KeyPress) {
            if (self->held_) return GDK_FILTER_REMOVE;  // auto-repeat
            self->held_ = true;
            if (self->handler_) self->handler_(ShortcutState::Pressed);
        } else {
            self->held_ = false;
            if (self->handler_) self->handler_(ShortcutState::Released);
        }
        return GDK_FILTER_REMOVE;
    }
};

GlobalShortcut::~GlobalShortcut() { release(); }

std::expected<void, std::string> GlobalShortcut::register_ctrl_shift_v(Handler handler) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return std::unexpected(std::string(
            "failed to register the global shortcut CommandOrControl+Shift+V: global shortcuts need an X11 display"));
    }
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    Window root = DefaultRootWindow(xdisplay);
    keycode_ = XKeysymToKeycode(xdisplay, XK_v);
    if (keycode_ == 0) {
        return std::unexpected(
            std::string("failed to register the global shortcut CommandOrControl+Shift+V: no key for V"));
    }
    // With detectable auto-repeat a held key sends presses only, so a repeat
    // is told apart from a new press by the missing release.
    XkbSetDetectableAutoRepeat(xdisplay, True, nullptr);

    gdk_x11_display_error_trap_push(display);
    for (unsigned variant : kLockVariants) {
        XGrabKey(xdisplay, static_cast<int>(keycode_), kModifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
    }
    gdk_display_sync(display);
    if (gdk_x11_display_error_trap_pop(display) != 0) {
        // Some variants may have been granted; give them back.
        gdk_x11_display_error_trap_push(display);
        for (unsigned variant : kLockVariants) {
            XUngrabKey(xdisplay, static_cast<int>(keycode_), kModifiers | variant, root);
        }
        gdk_x11_display_error_trap_pop_ignored(display);
        return std::unexpected(std::string(kTakenText));
    }
    handler_ = std::move(handler);
    grabbed_ = true;
    gdk_window_add_filter(nullptr, &ShortcutFilter::filter, this);
    return {};
}

void GlobalShortcut::release() {
    if (!grabbed_) return;
    grabbed_ = false;
    gdk_window_remove_filter(nullptr, &ShortcutFilter::filter, this);
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    gdk_x11_display_error_trap_push(display);
    for (unsigned variant : kLockVariants) {
        XUngrabKey(xdisplay, static_cast<int>(keycode_), kModifiers | variant, DefaultRootWindow(xdisplay));
    }
    gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace tesmir::shell
