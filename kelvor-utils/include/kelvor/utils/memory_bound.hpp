#pragma once
// The bound of the memory that decoding and exporting one entry may take: at
// most 64 bytes per byte of the entry plus 256 MiB at the export's peak. A
// decoder takes from the bound, in bytes of memory, everything it is about to
// make (keys, vertices, faces, lists, nodes, and the copies and expansions the
// export makes of them) before it reserves it, and fails when the bound would
// be exceeded. Structures are charged at their size in memory: the size of
// their element type times their count, through take_array, so no caller
// multiplies by hand. Records that reuse the same bytes count each time they
// are used, so crafted data that points many records at one block cannot make
// more than the bound allows.

#include <atomic>
#include <cstdint>

namespace kelvor {

class MemoryBound {
public:
    // The export's peak of an entry: bytes per entry byte and the allowance.
    static constexpr uint64_t kPerByte = 64;
    static constexpr uint64_t kAllowance = uint64_t{256} << 20;
    // Taken from every entry's bound before its decode: the copies of the
    // entry's bytes a read holds (stored and inflated), and what the export
    // holds whatever the entry (writer buffers, file and job state).
    static constexpr uint64_t kEntryCopies = 2;
    static constexpr uint64_t kExportReserve = uint64_t{64} << 20;

    // a x b and a + b, saturated: a product that does not fit is more than
    // any bound.
    static constexpr uint64_t times(uint64_t a, uint64_t b) noexcept {
        uint64_t n = 0;
        return __builtin_mul_overflow(a, b, &n) ? UINT64_MAX : n;
    }
    static constexpr uint64_t plus(uint64_t a, uint64_t b) noexcept { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

    // The export's peak allowed for an entry of `entry_bytes` bytes.
    static constexpr uint64_t peak_for(uint64_t entry_bytes) noexcept {
        return plus(times(entry_bytes, kPerByte), kAllowance);
    }

    // What the decode of an entry of `entry_bytes` bytes may take: its peak
    // less the entry's copies and the export's reserve.
    static constexpr MemoryBound for_entry(uint64_t entry_bytes) noexcept {
        const uint64_t held = plus(times(entry_bytes, kEntryCopies), kExportReserve);
        return MemoryBound(peak_for(entry_bytes) - held);
    }
    // Exactly `bytes` bytes.
    static constexpr MemoryBound of_bytes(uint64_t bytes) noexcept { return MemoryBound(bytes); }
    // No bound (callers that decode data they made themselves).
    static constexpr MemoryBound unlimited() noexcept { return MemoryBound(UINT64_MAX); }

    // Counts `bytes` more bytes: false, with nothing counted, when they would
    // take the total past the bound.
    constexpr bool take(uint64_t bytes) noexcept {
        if (bytes > left_) return false;
        left_ -= bytes;
        return true;
    }
    // Counts an array of `n` elements of T.
    template <class T>
    constexpr bool take_array(uint64_t n) noexcept {
        return take(times(n, sizeof(T)));
    }
    // Counts an array of `n` elements of `element_bytes` bytes each, for
    // elements whose size is known only at run time (a vertex of a layout).
    constexpr bool take_array(uint64_t n, uint64_t element_bytes) noexcept { return take(times(n, element_bytes)); }
    // Gives back bytes taken earlier that are no longer held.
    constexpr void give_back(uint64_t bytes) noexcept { left_ = plus(left_, bytes); }
    template <class T>
    constexpr void give_back_array(uint64_t n) noexcept {
        give_back(times(n, sizeof(T)));
    }
    // Bytes that may still be taken.
    constexpr uint64_t left() const noexcept { return left_; }

private:
    explicit constexpr MemoryBound(uint64_t bytes) noexcept : left_(bytes) {}

    uint64_t left_;
};

// A bound that several threads take from at once (the materials of one
// model, made side by side, each take their bytes from the model's bound).
// The first take that does not fit spends it: every later take fails too, so
// the threads that share it stop at the first refusal instead of filling
// what is left with smaller pieces.
class SharedMemoryBound {
public:
    explicit SharedMemoryBound(const MemoryBound& bound) noexcept : left_(bound.left()) {}

    // Counts `bytes` more bytes: false, with nothing counted and the bound
    // spent, when they do not fit or the bound is spent already.
    bool take(uint64_t bytes) noexcept {
        uint64_t left = left_.load(std::memory_order_relaxed);
        while (!spent_.load(std::memory_order_relaxed) && bytes <= left) {
            if (left_.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed)) return true;
        }
        spent_.store(true, std::memory_order_relaxed);
        return false;
    }
    // Whether a take has been refused.
    bool spent() const noexcept { return spent_.load(std::memory_order_relaxed); }
    // What may still be taken, as a bound of one thread once the threads
    // that share this one are done: nothing when it is spent.
    MemoryBound remaining() const noexcept {
        return MemoryBound::of_bytes(spent() ? 0 : left_.load(std::memory_order_relaxed));
    }

private:
    std::atomic<uint64_t> left_;
    std::atomic<bool> spent_{false};
};

// Bytes of one node of an ordered map or set holding `Value`: the tree's
// links and colour beside the value.
template <class Value>
inline constexpr uint64_t kTreeNodeBytes = 32 + sizeof(Value);

// Heap bytes of a string of `length` characters beyond the string object:
// none while it fits the object's own buffer.
constexpr uint64_t string_heap_bytes(uint64_t length) noexcept {
    return length < 16 ? 0 : MemoryBound::plus(length, 1);
}

}  // namespace kelvor
