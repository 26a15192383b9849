#pragma once
// The plug-in's growable list. All storage goes through the metered front end
// (kaz_rt/alloc.hpp). Growth doubles, starting at 4 entries (8 for one-byte entries);
// a size in bytes beyond PTRDIFF_MAX is the panic "capacity overflow".
// Elements are moved by their bytes when storage is resized, so T must be trivially
// relocatable (plain data, or types holding Vecs).
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "kaz_rt/alloc.hpp"
#include "kaz_rt/panic.hpp"

namespace kaz_rt {

// Storage starts on a multiple of Align bytes, or of T's own alignment when that is larger:
// a list that vector code reads whole can so be read with aligned operands.
template <class T, std::size_t Align = 1>
class Vec {
    static constexpr std::size_t align() { return Align > alignof(T) ? Align : alignof(T); }

public:
    Vec() = default;
    static Vec with_capacity(std::size_t capacity) {
        Vec v;
        if (capacity != 0) {
            v.ptr_ = static_cast<T*>(allocate(bytes_for(capacity), align()));
            v.cap_ = capacity;
        }
        return v;
    }
    Vec(const Vec&) = delete;
    Vec& operator=(const Vec&) = delete;
    Vec(Vec&& other) noexcept : ptr_(other.ptr_), len_(other.len_), cap_(other.cap_) {
        other.ptr_ = nullptr;
        other.len_ = other.cap_ = 0;
    }
    Vec& operator=(Vec&& other) noexcept {
        if (this != &other) {
            destroy();
            ptr_ = other.ptr_;
            len_ = other.len_;
            cap_ = other.cap_;
            other.ptr_ = nullptr;
            other.len_ = other.cap_ = 0;
        }
        return *this;
    }
    ~Vec() { destroy(); }

    // A copy whose capacity is exactly its length.
    Vec clone_exact() const {
        static_assert(std::is_trivially_copyable_v<T>);
        Vec v = with_capacity(len_);
        for (std::size_t i = 0; i < len_; ++i) v.ptr_[i] = ptr_[i];
        v.len_ = len_;
        return v;
    }

    std::size_t len() const { return len_; }
    std::size_t capacity() const { return cap_; }
    bool empty() const { return len_ == 0; }
    T* data() { return ptr_; }
    const T* data() const { return ptr_; }
    T* begin() { return ptr_; }
    T* end() { return ptr_ + len_; }
    const T* begin() const { return ptr_; }
    const T* end() const { return ptr_ + len_; }

    T& operator[](std::size_t i) {
        if (i >= len_) panic_index_out_of_bounds(__FILE__, __LINE__, len_, i);
        return ptr_[i];
    }
    const T& operator[](std::size_t i) const {
        if (i >= len_) panic_index_out_of_bounds(__FILE__, __LINE__, len_, i);
        return ptr_[i];
    }

    void reserve(std::size_t additional) {
        if (cap_ - len_ >= additional) return;
        if (additional > SIZE_MAX - len_) KAZ_PANIC("capacity overflow");
        grow_to(len_ + additional);
    }

    void push(T value) {
        if (len_ == cap_) grow_to(len_ + 1);
        new (ptr_ + len_) T(std::move(value));
        ++len_;
    }

    void clear() { truncate(0); }
    void truncate(std::size_t n) {
        while (len_ > n) ptr_[--len_].~T();
    }

    // Removes entry i by moving the last entry into its place.
    T swap_remove(std::size_t i) {
        if (i >= len_)
            KAZ_PANIC("swap_remove index (is %zu) should be < len (is %zu)", i, len_);
        T out = std::move(ptr_[i]);
        --len_;
        if (i != len_) ptr_[i] = std::move(ptr_[len_]);
        ptr_[len_].~T();
        return out;
    }

    // Removes entry i, shifting the later entries one place toward the front.
    T remove(std::size_t i) {
        if (i >= len_) KAZ_PANIC("removal index (is %zu) should be < len (is %zu)", i, len_);
        T out = std::move(ptr_[i]);
        for (std::size_t k = i + 1; k < len_; ++k) ptr_[k - 1] = std::move(ptr_[k]);
        ptr_[--len_].~T();
        return out;
    }

    // Inserts at position i, shifting the entries from i on one place back.
    void insert(std::size_t i, T value) {
        if (i > len_) KAZ_PANIC("insertion index (is %zu) should be <= len (is %zu)", i, len_);
        if (len_ == cap_) grow_to(len_ + 1);
        if (i == len_) {
            new (ptr_ + len_) T(std::move(value));
        } else {
            new (ptr_ + len_) T(std::move(ptr_[len_ - 1]));
            for (std::size_t k = len_ - 1; k > i; --k) ptr_[k] = std::move(ptr_[k - 1]);
            ptr_[i] = std::move(value);
        }
        ++len_;
    }

private:
    static std::size_t bytes_for(std::size_t count) {
        if (count > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T))
            KAZ_PANIC("capacity overflow");
        return count * sizeof(T);
    }

    void grow_to(std::size_t required) {
        constexpr std::size_t min_cap = sizeof(T) == 1 ? 8 : 4;
        std::size_t cap = cap_ > SIZE_MAX / 2 ? SIZE_MAX : cap_ * 2;
        if (cap < required) cap = required;
        if (cap < min_cap) cap = min_cap;
        std::size_t bytes = bytes_for(cap);
        void* p = cap_ == 0 ? allocate(bytes, align()) : reallocate(ptr_, cap_ * sizeof(T), align(), bytes);
        ptr_ = static_cast<T*>(p);
        cap_ = cap;
    }

    void destroy() {
        truncate(0);
        if (cap_ != 0) release(ptr_, cap_ * sizeof(T), align());
        ptr_ = nullptr;
        cap_ = 0;
    }

    T* ptr_ = nullptr;
    std::size_t len_ = 0;
    std::size_t cap_ = 0;
};

}  // namespace kaz_rt
