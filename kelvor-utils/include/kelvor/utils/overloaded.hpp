#pragma once
// Overloaded{f, g, ...}: one callable made of several, for std::visit over a
// variant with one lambda per alternative.

namespace kelvor {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace kelvor
