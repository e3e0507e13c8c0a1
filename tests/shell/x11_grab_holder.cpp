// Holds Ctrl+Shift+V on the display, as another program would, until killed.
// Prints "held" once the grab is in place.
#include <cstdio>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 2;
    Window root = DefaultRootWindow(display);
    KeyCode key = XKeysymToKeycode(display, XK_v);
    XGrabKey(display, key, ControlMask | ShiftMask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    std::printf("held\n");
    std::fflush(stdout);
    for (;;) pause();
}
