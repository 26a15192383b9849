#pragma once
// The pages of a large interaction matrix faulted in on a thread of their own while the caller
// fills the rows. The kernel zeroes every page it hands out, and on this kind of machine that
// costs as much as writing the whole matrix again: done ahead of the writes on another core, it
// is off their way.
#include <atomic>
#include <thread>

#include "kaz_challenges/interaction_matrix.hpp"

namespace kaz_challenges::knapsack {

class BackgroundFaults {
public:
    // Nothing happens for a matrix too small to pay for a thread.
    explicit BackgroundFaults(InteractionMatrix& matrix);
    BackgroundFaults(const BackgroundFaults&) = delete;
    BackgroundFaults& operator=(const BackgroundFaults&) = delete;
    // Stops at the next piece and waits for the thread; the matrix must still be there.
    ~BackgroundFaults();

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace kaz_challenges::knapsack
