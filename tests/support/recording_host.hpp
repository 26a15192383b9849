#pragma once
// The host allocator for tests that link the plug-in code in-process. It records every call,
// so a test can check that storage handed over or allocated was released exactly once, and
// it can refuse one chosen request: the failure handler then panics, as in a host whose
// handler panics, so that every allocation point can be made to unwind. Any other failure
// aborts.
#include <cstdint>
#include <vector>

#include "kaz_plugin.h"

namespace kaz_test {

struct HostCall {
    enum Kind { Alloc, AllocZeroed, Realloc, Dealloc } kind;
    void* ptr;  // the block returned (alloc, realloc; null when refused) or released
    std::uint64_t size;
    std::uint64_t align;
};

// Calls made since the last reset, and the blocks still live.
const std::vector<HostCall>& host_calls();
std::int64_t live_host_bytes();
std::size_t live_host_blocks();
void reset_host_calls();

// Allocate, allocate zeroed and resize requests since the program started.
std::uint64_t host_requests();

// Refuses the request with this 1-based number, counted from now; 0 refuses none.
void refuse_request(std::uint64_t number);

// Storage of `capacity` bytes holding `text`, allocated through the recorded allocator.
KazOwnedText owned_text(const char* text, std::uint64_t len, std::uint64_t capacity);

}  // namespace kaz_test
