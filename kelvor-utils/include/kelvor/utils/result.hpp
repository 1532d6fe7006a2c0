/*
 * Holds either a value of T or an error of E in one variant, for operations that can fail on
 * input. err() wraps an error in Err, and any Result accepts that wrapper whenever its contents
 * convert to the Result's own E. Reading the side that is not held calls std::abort rather than
 * throwing. The void specialisation keeps only a flag and an error. KELVOR_TRY and
 * KELVOR_TRY_ASSIGN pass a failure on by re-wrapping its error with err().
 */
#pragma once
// Result<T, E>: a value or an error, for operations that can fail on input.

#include <cassert>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

namespace kelvor {

// The wrapper marks a value as an error, so a Result whose T and E could be built from the same
// argument still chooses the right side.
template <class E>
struct Err {
    E error;
};
template <class E>
Err(E) -> Err<E>;

// Makes an error value: `return err(ImageError::InvalidData);`
template <class E>
Err<std::decay_t<E>> err(E&& e) {
    // Decaying stores a plain copy, so err(some_const_ref) or err of an enum yields Err of the
    // bare type.
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    Result(const T& v) : data_(std::in_place_index<0>, v) {}
    Result(T&& v) : data_(std::in_place_index<0>, std::move(v)) {}
    // Builds T from anything it converts from, such as a std::string from a const char*. Result
    // itself and T are excluded so that the copy and move constructors and the two overloads above
    // are chosen for them.
    template <class U, std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
                                            !std::is_same_v<std::decay_t<U>, T>,
                                        int> = 0>
    Result(U&& v) : data_(std::in_place_index<0>, std::forward<U>(v)) {}
    // F only has to convert to E, so an error of a related type converts at the return statement.
    template <class F>
    Result(Err<F> e) : data_(std::in_place_index<1>, std::move(e.error)) {}

    bool ok() const noexcept { return data_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    // Every accessor of the value goes through check_value, so dereferencing a failed Result ends
    // the program.
    T& value() & { check_value(); return std::get<0>(data_); }
    const T& value() const& { check_value(); return std::get<0>(data_); }
    T&& value() && { check_value(); return std::get<0>(std::move(data_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const& { check_error(); return std::get<1>(data_); }
    E& error() & { check_error(); return std::get<1>(data_); }

    // Copies the value when it is held; otherwise it converts the fallback to T.
    template <class U>
    T value_or(U&& fallback) const& { return ok() ? std::get<0>(data_) : static_cast<T>(std::forward<U>(fallback)); }

private:
    void check_value() const { if (!ok()) std::abort(); }
    void check_error() const { if (ok()) std::abort(); }
    std::variant<T, E> data_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <class F>
    Result(Err<F> e) : error_(std::move(e.error)), ok_(false) {}

    bool ok() const noexcept { return ok_; }
    explicit operator bool() const noexcept { return ok_; }
    const E& error() const { if (ok_) std::abort(); return error_; }

private:
    // E must be default-constructible; its value means nothing while ok_ is true.
    E error_{};
    bool ok_ = true;
};

}  // namespace kelvor

// Propagates the error of an expression that yields a Result.
#define KELVOR_TRY(expr)                                         \
    do {                                                         \
        auto&& kelvor_try_result_ = (expr);                      \
        if (!kelvor_try_result_.ok())                            \
            return ::kelvor::err(kelvor_try_result_.error());    \
    } while (0)

// Declares `var` with the value of an expression that yields a Result, or
// returns its error (converted to the caller's error type).
#define KELVOR_TRY_ASSIGN(var, expr)                                               \
    auto var##_tried_ = (expr);                                                    \
    if (!var##_tried_.ok()) return ::kelvor::err(std::move(var##_tried_.error())); \
    auto var = std::move(*var##_tried_)
