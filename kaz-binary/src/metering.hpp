#pragma once
// The metering runtime: exported counters, the thread's pending pair, and the two routines
// the metering pass calls. The pass leaves __check_fuel and __commit_tls uninstrumented.
#include <cstdint>

#define KAZ_EXPORT __attribute__((visibility("default")))

extern "C" {
KAZ_EXPORT extern std::int64_t __fuel_remaining;
KAZ_EXPORT extern std::uint64_t __runtime_signature;
KAZ_EXPORT extern std::int64_t __curr_memory_usage;
KAZ_EXPORT extern std::int64_t __max_memory_usage;
KAZ_EXPORT extern std::uint64_t __total_memory_usage;

extern thread_local std::int64_t __thread_local_fuel_used
    __attribute__((tls_model("initial-exec")));
extern thread_local std::uint64_t __thread_local_runtime_signature
    __attribute__((tls_model("initial-exec")));

void __check_fuel(std::int64_t amount);
void __commit_tls();
}

namespace kaz_binary {

// The memory steps, made inline immediately before each call of the host allocator. They
// are always inlined so they are metered as part of the calling block, not as calls.

// Raises the high-water mark to the usage as it stood before the addition.
[[gnu::always_inline]] inline void raise_high_water(std::int64_t before) {
    std::int64_t seen = __atomic_load_n(&__max_memory_usage, __ATOMIC_RELAXED);
    while (before > seen &&
           !__atomic_compare_exchange_n(&__max_memory_usage, &seen, before, true, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED)) {
    }
}

[[gnu::always_inline]] inline void meter_allocation(std::uint64_t size) {
    std::int64_t before = __atomic_fetch_add(&__curr_memory_usage, static_cast<std::int64_t>(size),
                                             __ATOMIC_RELAXED);
    __atomic_fetch_add(&__total_memory_usage, size, __ATOMIC_RELAXED);
    raise_high_water(before);
}

[[gnu::always_inline]] inline void meter_resize(std::uint64_t old_size, std::uint64_t new_size) {
    std::int64_t delta = static_cast<std::int64_t>(new_size - old_size);
    std::int64_t before = __atomic_fetch_add(&__curr_memory_usage, delta, __ATOMIC_RELAXED);
    __atomic_fetch_add(&__total_memory_usage, delta > 0 ? static_cast<std::uint64_t>(delta) : 0,
                       __ATOMIC_RELAXED);
    raise_high_water(before);
}

[[gnu::always_inline]] inline void meter_release(std::uint64_t size) {
    __atomic_fetch_sub(&__curr_memory_usage, static_cast<std::int64_t>(size), __ATOMIC_RELAXED);
}

}  // namespace kaz_binary
