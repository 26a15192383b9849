// The metered front end over the host allocator.
#include "kaz_plugin.h"
#include "kaz_rt/alloc.hpp"
#include "metering.hpp"

namespace kaz_rt {

void* allocate(std::size_t size, std::size_t align) {
    // Counted before the host call, so the counters already include the request when the host
    // reports failure.
    kaz_binary::meter_allocation(size);
    void* p = kaz_host_alloc(size, align);
    if (p == nullptr) kaz_host_alloc_error(size, align);
    return p;
}

void* allocate_zeroed(std::size_t size, std::size_t align) {
    kaz_binary::meter_allocation(size);
    void* p = kaz_host_alloc_zeroed(size, align);
    if (p == nullptr) kaz_host_alloc_error(size, align);
    return p;
}

void* reallocate(void* ptr, std::size_t old_size, std::size_t align, std::size_t new_size) {
    // Growing 100 to 160 bytes adds 60 to both current and total usage; shrinking back takes 60
    // off current usage only.
    kaz_binary::meter_resize(old_size, new_size);
    void* p = kaz_host_realloc(ptr, old_size, align, new_size);
    if (p == nullptr) kaz_host_alloc_error(new_size, align);
    return p;
}

void release(void* ptr, std::size_t size, std::size_t align) {
    // The size must equal the block's present size, or current usage drifts.
    kaz_binary::meter_release(size);
    kaz_host_dealloc(ptr, size, align);
}

}  // namespace kaz_rt
