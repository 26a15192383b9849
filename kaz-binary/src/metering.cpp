#include "metering.hpp"

#include <cstdio>
#include <cstdlib>

#include "kaz_plugin.h"

extern "C" {
std::int64_t __fuel_remaining = 10000;
std::uint64_t __runtime_signature = 0x6b617a5f6d657465ull;  // built-in seed
std::int64_t __curr_memory_usage = 0;
std::int64_t __max_memory_usage = 0;
std::uint64_t __total_memory_usage = 0;

thread_local std::int64_t __thread_local_fuel_used = 0;
thread_local std::uint64_t __thread_local_runtime_signature = 0;

__attribute__((noinline)) void __check_fuel(std::int64_t amount) {
    std::int64_t left = __atomic_sub_fetch(&__fuel_remaining, amount, __ATOMIC_RELAXED);
    if (left >= 0) return;
    std::printf("\nRuntime signature: %lu\n",
                static_cast<unsigned long>(__atomic_load_n(&__runtime_signature, __ATOMIC_RELAXED)));
    std::exit(KAZ_OUT_OF_FUEL_EXIT_CODE);
}

__attribute__((noinline)) void __commit_tls() {
    std::int64_t fuel = __thread_local_fuel_used;
    if (fuel >= 1) {
        __check_fuel(fuel);
        __thread_local_fuel_used = 0;
    }
    std::uint64_t signature = __thread_local_runtime_signature;
    if (signature != 0) {
        __atomic_fetch_xor(&__runtime_signature, signature, __ATOMIC_RELAXED);
        __thread_local_runtime_signature = 0;
    }
}
}

namespace kaz_binary {
namespace {

// Raises the high-water mark to the usage as it stood before the addition.
void raise_high_water(std::int64_t before) {
    std::int64_t seen = __atomic_load_n(&__max_memory_usage, __ATOMIC_RELAXED);
    while (before > seen &&
           !__atomic_compare_exchange_n(&__max_memory_usage, &seen, before, true, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED)) {
    }
}

}  // namespace

void meter_allocation(std::uint64_t size) {
    std::int64_t before = __atomic_fetch_add(&__curr_memory_usage, static_cast<std::int64_t>(size),
                                             __ATOMIC_RELAXED);
    __atomic_fetch_add(&__total_memory_usage, size, __ATOMIC_RELAXED);
    raise_high_water(before);
}

void meter_resize(std::uint64_t old_size, std::uint64_t new_size) {
    std::int64_t delta = static_cast<std::int64_t>(new_size - old_size);
    std::int64_t before = __atomic_fetch_add(&__curr_memory_usage, delta, __ATOMIC_RELAXED);
    __atomic_fetch_add(&__total_memory_usage, delta > 0 ? static_cast<std::uint64_t>(delta) : 0,
                       __ATOMIC_RELAXED);
    raise_high_water(before);
}

void meter_release(std::uint64_t size) {
    __atomic_fetch_sub(&__curr_memory_usage, static_cast<std::int64_t>(size), __ATOMIC_RELAXED);
}

}  // namespace kaz_binary
