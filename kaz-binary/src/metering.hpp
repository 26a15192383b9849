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

// The memory steps, made immediately before each call of the host allocator.
void meter_allocation(std::uint64_t size);
void meter_resize(std::uint64_t old_size, std::uint64_t new_size);
void meter_release(std::uint64_t size);

}  // namespace kaz_binary
