#pragma once
// The five host allocator functions for these tests: they count what is live and can refuse
// one chosen request, whose failure handler then raises a panic (a host whose handler
// panics), so that every allocation point of a solve can be made to unwind.
#include <cstddef>
#include <cstdint>

namespace native_knapsack_test {

struct AllocatorCounts {
    std::int64_t live_blocks = 0;
    std::int64_t live_bytes = 0;
    std::uint64_t requests = 0;  // allocate, allocate zeroed and resize calls
};

const AllocatorCounts& allocator_counts();

// Refuses the request with this 1-based number (counted from now); 0 refuses none.
void refuse_request(std::uint64_t number);

}  // namespace native_knapsack_test
