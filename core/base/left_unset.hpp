// An allocator whose elements made without a value are left unset (default-initialised), for
// arrays whose ranges are first written on the threads that use them: zeroing them first would
// fault in all their pages on the one thread that makes them.
#pragma once

#include <memory>
#include <new>
#include <utility>

namespace quelmar {

template <class T>
struct LeftUnset : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = LeftUnset<U>;
    };
    LeftUnset() = default;
    template <class U>
    LeftUnset(const LeftUnset<U>&) {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

}  // namespace quelmar
