// The host allocator for in-process benchmark runs: plain aligned malloc.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kaz_plugin.h"

namespace {
void* block(std::uint64_t size, std::uint64_t align) {
    if (align < alignof(std::max_align_t)) align = alignof(std::max_align_t);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc traditionally
    // requires: 20 bytes at 16 become 32. The alignment must be a power of two.
    return std::aligned_alloc(align, (size + align - 1) / align * align);
}
}  // namespace

extern "C" void* kaz_host_alloc(std::uint64_t size, std::uint64_t align) { return block(size, align); }
extern "C" void* kaz_host_alloc_zeroed(std::uint64_t size, std::uint64_t align) {
    void* p = block(size, align);
    if (p) std::memset(p, 0, size);
    return p;
}
extern "C" void* kaz_host_realloc(void* ptr, std::uint64_t old_size, std::uint64_t align,
                                  std::uint64_t new_size) {
    // Plain realloc would not keep a larger alignment, so the data moves to a new block. If that
    // fails, null is returned and the old block stays valid and owned by the caller.
    void* p = block(new_size, align);
    if (p) {
        std::memcpy(p, ptr, old_size < new_size ? old_size : new_size);
        std::free(ptr);
    }
    return p;
}
// free needs only the pointer, so size and alignment go unused.
extern "C" void kaz_host_dealloc(void* ptr, std::uint64_t, std::uint64_t) { std::free(ptr); }
extern "C" void kaz_host_alloc_error(std::uint64_t size, std::uint64_t) {
    std::fprintf(stderr, "benchmark host: out of memory (%llu bytes)\n",
                 static_cast<unsigned long long>(size));
    std::abort();
}
