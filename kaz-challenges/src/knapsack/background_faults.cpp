#include "background_faults.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace kaz_challenges::knapsack {
namespace {

constexpr std::size_t smallest = std::size_t{32} << 20;  // bytes; a thread costs some 50 us
constexpr std::size_t piece = std::size_t{2} << 20;      // one huge page per call

}  // namespace

BackgroundFaults::BackgroundFaults(InteractionMatrix& matrix) {
    const std::size_t bytes = matrix.size() * matrix.size() * sizeof(std::int32_t);
    if (bytes < smallest) return;
    char* const first = reinterpret_cast<char*>(matrix.row(0).data());
    thread_ = std::thread([this, first, bytes] {
        // Populating is a hint like the huge pages: a kernel without it (EINVAL) leaves the
        // faults to the writes, and pages the writes reached first are simply skipped.
        for (std::size_t done = 0; done < bytes && !stop_.load(std::memory_order_relaxed); done += piece) {
            if (madvise(first + done, std::min(piece, bytes - done), MADV_POPULATE_WRITE) != 0) return;
        }
    });
}

BackgroundFaults::~BackgroundFaults() {
    if (!thread_.joinable()) return;
    stop_.store(true, std::memory_order_relaxed);
    thread_.join();
}

}  // namespace kaz_challenges::knapsack
