// The host allocator that every plug-in imports. Blocks come from the C heap: malloc when its
// own alignment suffices, aligned_alloc beyond that. Every request that gains memory passes
// through obtain() or resize(), so a memory limit can refuse there by returning null.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kaz_plugin.h"

namespace {

constexpr std::uint64_t malloc_alignment = alignof(std::max_align_t);
constexpr std::uint64_t largest_block = PTRDIFF_MAX;

bool is_power_of_two(std::uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

// aligned_alloc wants the size to be a multiple of the alignment; a size of 0 still gets a
// distinct block.
void* obtain(std::uint64_t size, std::uint64_t align) {
    if (!is_power_of_two(align) || size > largest_block - align) return nullptr;
    if (size == 0) size = 1;
    if (align <= malloc_alignment) return std::malloc(size);
    return std::aligned_alloc(align, (size + align - 1) & ~(align - 1));
}

void* resize(void* ptr, std::uint64_t old_size, std::uint64_t align, std::uint64_t new_size) {
    if (!is_power_of_two(align) || new_size > largest_block - align) return nullptr;
    if (align <= malloc_alignment && new_size != 0) return std::realloc(ptr, new_size);
    void* moved = obtain(new_size, align);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, ptr, old_size < new_size ? old_size : new_size);
    std::free(ptr);
    return moved;
}

}  // namespace

extern "C" void* kaz_host_alloc(std::uint64_t size, std::uint64_t align) {
    return obtain(size, align);
}

extern "C" void* kaz_host_alloc_zeroed(std::uint64_t size, std::uint64_t align) {
    void* p = obtain(size, align);
    if (p != nullptr) std::memset(p, 0, size);
    return p;
}

extern "C" void* kaz_host_realloc(void* ptr, std::uint64_t old_size, std::uint64_t align,
                                  std::uint64_t new_size) {
    return resize(ptr, old_size, align, new_size);
}

extern "C" void kaz_host_dealloc(void* ptr, std::uint64_t, std::uint64_t) { std::free(ptr); }

extern "C" void kaz_host_alloc_error(std::uint64_t size, std::uint64_t align) {
    std::fprintf(stderr, "kaz host: allocation of %llu bytes (alignment %llu) failed\n",
                 static_cast<unsigned long long>(size), static_cast<unsigned long long>(align));
    std::abort();
}
