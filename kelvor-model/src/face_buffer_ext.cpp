/*
 * Turns a 16-bit triangle strip, split by 0xFFFF restart markers, into a face list, reversing the
 * corner order of every odd triangle in each strip.
 */
#include "kelvor/model/face_buffer_ext.hpp"

namespace kelvor {

FaceBuffer FaceBuffer::from_triangle_strip(std::span<const uint16_t> indices) {
    constexpr uint16_t kRestart = 0xFFFF;
    FaceBuffer out;
    const size_t n = indices.size();
    out.reserve(n >= 2 ? n - 2 : 0);
    size_t p = 0;
    while (p < n) {
        // A marker, or a position with fewer than three indices after it, starts no strip and is
        // skipped one index at a time.
        if (indices[p] == kRestart || p + 2 >= n) {
            ++p;
            continue;
        }
        // A strip starting at p: triangle j uses the window p + j .. p + j + 2.
        size_t j = 0;
        for (;;) {
            const size_t q = p + j;
            if (q + 2 >= n) {
                p = n;
                break;
            }
            const uint16_t a = indices[q];
            const uint16_t b = indices[q + 1];
            const uint16_t c = indices[q + 2];
            // A marker inside the window ends the strip. Example: [0,1,0xFFFF,2,3,4] makes no
            // triangle from 0,1 and then one face 2,3,4.
            if (b == kRestart) {
                p = q + 2;
                break;
            }
            if (c == kRestart) {
                p = q + 3;
                break;
            }
            if (j % 2 == 0) {
                out.push(a, b, c);
            } else {
                out.push(c, b, a);
            }
            ++j;
        }
    }
    return out;
}

}  // namespace kelvor
