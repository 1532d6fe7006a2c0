/*
 * Destroys a window by its id over a fresh Xlib connection of its own, the way an outside client
 * would.
 */
#include "x11_client.hpp"

#include <X11/Xlib.h>

namespace kelvor::test {

bool destroy_window_from_another_client(uint64_t window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XDestroyWindow(display, static_cast<Window>(window));
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

}  // namespace kelvor::test
