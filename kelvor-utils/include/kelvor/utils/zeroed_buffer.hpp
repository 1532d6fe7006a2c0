#pragma once
// Large zero-filled byte buffers (image frames, conversion results) with the
// large-page advice given before their first write, and their fresh pages
// touched from several threads before they are filled.

#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "kelvor/utils/platform_memory.hpp"

namespace kelvor {

// Makes `out` `size` zero bytes; false, with `out` unchanged, when the memory
// cannot be reserved.
inline bool allocate_zeroed(std::vector<uint8_t>& out, uint64_t size) {
    if (size > SIZE_MAX) return false;
    try {
        std::vector<uint8_t> bytes;
        bytes.reserve(static_cast<size_t>(size));
        platform::advise_large_pages(bytes.data(), static_cast<size_t>(size));
        platform::touch_pages(bytes.data(), static_cast<size_t>(size));
        bytes.resize(static_cast<size_t>(size));
        out = std::move(bytes);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

}  // namespace kelvor
