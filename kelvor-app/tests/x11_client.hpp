#pragma once
// Another client of the X server the tests' windows are on: it reaches them
// only by their window ids, as a window manager or a tool such as xkill does.
// (Kept apart from the tests' sources: Xlib's header defines names that clash
// with Qt's.)

#include <cstdint>

namespace kelvor::test {

// Destroys the window on a connection of its own and waits until the server
// has done it. False when there is no X server to connect to.
bool destroy_window_from_another_client(uint64_t window);

}  // namespace kelvor::test
