#pragma once
// StackVec<T, N>: a list of at most N elements stored inline (no allocation).

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace kelvor {

template <class T, size_t N>
class StackVec {
public:
    static constexpr size_t capacity() noexcept { return N; }
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    bool full() const noexcept { return size_ == N; }

    // Growing past N is a broken invariant and ends the program.
    void push_back(const T& value) {
        if (size_ == N) overflow();
        items_[size_++] = value;
    }
    // Replaces the contents by `values`, which must fit.
    void assign(std::span<const T> values) {
        if (values.size() > N) overflow();
        for (size_t i = 0; i < values.size(); ++i) items_[i] = values[i];
        size_ = values.size();
    }
    void clear() noexcept { size_ = 0; }

    T& operator[](size_t i) noexcept { return items_[i]; }
    const T& operator[](size_t i) const noexcept { return items_[i]; }
    T* data() noexcept { return items_.data(); }
    const T* data() const noexcept { return items_.data(); }
    T* begin() noexcept { return items_.data(); }
    T* end() noexcept { return items_.data() + size_; }
    const T* begin() const noexcept { return items_.data(); }
    const T* end() const noexcept { return items_.data() + size_; }

private:
    [[noreturn]] static void overflow() {
        std::fputs("capacity overflow\n", stderr);
        std::abort();
    }

    std::array<T, N> items_{};
    size_t size_ = 0;
};

}  // namespace kelvor
