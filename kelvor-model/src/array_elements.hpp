#pragma once
// Walking the elements of a streamed array whose items have several
// components (the three coordinates of a position, the weight slots of a
// vertex, the corners of a face), one range of elements at a time.

#include <cstddef>
#include <cstdint>

namespace kelvor {

// Element i of an array of `per` components per item is component i % per of
// item i / per: calls put(item, component) for the elements [first, first +
// count) in order. `per` is not 0 when `count` is not 0.
template <class Put>
inline void for_components(uint64_t first, size_t count, size_t per, Put&& put) {
    if (count == 0) return;
    uint64_t item = first / per;
    size_t component = static_cast<size_t>(first % per);
    for (size_t i = 0; i < count; ++i) {
        put(item, component);
        if (++component == per) {
            component = 0;
            ++item;
        }
    }
}

}  // namespace kelvor
