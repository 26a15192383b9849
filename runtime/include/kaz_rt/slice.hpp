#pragma once
// A borrowed, bounds-checked view of a list the host owns.
#include <cstddef>

#include "kaz_rt/panic.hpp"

namespace kaz_rt {

template <class T>
struct Slice {
    const T* ptr = nullptr;
    std::size_t len = 0;

    const T& operator[](std::size_t i) const {
        if (i >= len) panic_index_out_of_bounds(__FILE__, __LINE__, len, i);
        return ptr[i];
    }
    const T* begin() const { return ptr; }
    const T* end() const { return ptr + len; }
    bool empty() const { return len == 0; }
};

}  // namespace kaz_rt
