#pragma once
// Advice to the operating system about memory (platform layer).

#include <cstddef>

namespace kelvor::platform {

// Asks the system to back the whole 2 MiB pages inside [data, data + size)
// with large pages where it can (Linux transparent huge pages; nothing
// elsewhere), for a big buffer about to be written whole: its first writes
// then fault once per 2 MiB instead of once per 4 KiB page, which is most of
// the cost of fresh memory on some machines. Call before the first write;
// contents and sizes are unchanged either way.
void advise_large_pages(void* data, size_t size) noexcept;

// Touches each 4 KiB page of [data, data + size) with a write that leaves
// its byte as it was, the pages of each 2 MiB run from one of a few threads
// at once, for a big buffer about to be written whole: the system backs
// fresh pages at their first write, which on some machines costs tens of
// microseconds a page, and backing them from several processors at once
// takes a fraction of the time. Buffers too small to gain are left to the
// caller's first write. No byte changes.
void touch_pages(void* data, size_t size) noexcept;

}  // namespace kelvor::platform
