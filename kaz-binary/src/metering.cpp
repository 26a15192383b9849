/*
 * Holds the process-wide fuel, signature and memory counters, and settles each thread's pending
 * fuel and signature into them. The shared counters are updated atomically, the thread's own pair
 * with plain reads and writes.
 */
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
    // Using up the budget exactly is allowed: 10000 less 10000 leaves 0 and returns, while taking
    // 10001 leaves -1 and ends the process.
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
    // XOR with 0 would change nothing, so the atomic step is skipped.
    if (signature != 0) {
        __atomic_fetch_xor(&__runtime_signature, signature, __ATOMIC_RELAXED);
        __thread_local_runtime_signature = 0;
    }
}
}
