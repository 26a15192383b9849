/*
 * Serves host memory requests from aligned_alloc and free while keeping one shared set of
 * counters. Allocations and resizes first pass a numbered gate that can turn a single request away
 * before any live count changes. The zeroed form goes through the plain one and is therefore
 * counted once. The counters are plain globals without locking, so requests have to come from one
 * thread at a time.
 */
#include "recording_allocator.hpp"

#include <cstdlib>
#include <cstring>

#include "kaz_plugin.h"
#include "kaz_rt/panic.hpp"

namespace native_knapsack_test {
namespace {

AllocatorCounts counts;
std::uint64_t refused = 0;  // request number to refuse, 0 for none

bool next_request_refused() {
    // Counting comes before the comparison, so numbers start at 1 and a stored 0 never matches.
    ++counts.requests;
    return counts.requests == refused;
}

void* block(std::uint64_t size, std::uint64_t align) {
    if (align < alignof(std::max_align_t)) align = alignof(std::max_align_t);
    // aligned_alloc wants a multiple of the alignment: 20 bytes at alignment 16 become 32. The
    // counters keep the 20.
    return std::aligned_alloc(align, (size + align - 1) / align * align);
}

}  // namespace

const AllocatorCounts& allocator_counts() { return counts; }

// Turns the relative number into an absolute one: after 40 requests, 3 is stored as 43.
void refuse_request(std::uint64_t number) { refused = number == 0 ? 0 : counts.requests + number; }

}  // namespace native_knapsack_test

using native_knapsack_test::counts;

extern "C" void* kaz_host_alloc(std::uint64_t size, std::uint64_t align) {
    if (native_knapsack_test::next_request_refused()) return nullptr;
    ++counts.live_blocks;
    counts.live_bytes += static_cast<std::int64_t>(size);
    return native_knapsack_test::block(size, align);
}

extern "C" void* kaz_host_alloc_zeroed(std::uint64_t size, std::uint64_t align) {
    void* p = kaz_host_alloc(size, align);
    if (p != nullptr) std::memset(p, 0, size);
    return p;
}

extern "C" void* kaz_host_realloc(void* ptr, std::uint64_t old_size, std::uint64_t align,
                                  std::uint64_t new_size) {
    // A refused resize leaves the old block and the live counts untouched, so the caller still
    // owns that block.
    if (native_knapsack_test::next_request_refused()) return nullptr;
    void* p = native_knapsack_test::block(new_size, align);
    std::memcpy(p, ptr, old_size < new_size ? old_size : new_size);
    std::free(ptr);
    counts.live_bytes += static_cast<std::int64_t>(new_size) - static_cast<std::int64_t>(old_size);
    return p;
}

extern "C" void kaz_host_dealloc(void* ptr, std::uint64_t size, std::uint64_t) {
    --counts.live_blocks;
    // The size has to be the one last requested for this block, or the byte count drifts.
    counts.live_bytes -= static_cast<std::int64_t>(size);
    std::free(ptr);
}

extern "C" void kaz_host_alloc_error(std::uint64_t size, std::uint64_t align) {
    KAZ_PANIC("test host refused %llu bytes (align %llu)", static_cast<unsigned long long>(size),
              static_cast<unsigned long long>(align));
}
