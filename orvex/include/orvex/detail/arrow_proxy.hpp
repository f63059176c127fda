#pragma once
// What operator-> returns on an iterator whose dereference yields a value rather than a reference:
// the proxy holds the value for the length of the expression, so that `it->member` reads it.

#include <memory>
#include <type_traits>
#include <utility>

namespace orvex::detail {

template <class T>
class ArrowProxy {
public:
    explicit ArrowProxy(T value) noexcept(std::is_nothrow_move_constructible_v<T>) : value_(std::move(value)) {}
    const T* operator->() const noexcept { return std::addressof(value_); }

private:
    T value_;
};

}  // namespace orvex::detail
