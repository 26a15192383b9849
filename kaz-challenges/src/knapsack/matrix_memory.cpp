/*
 * Weighs a square matrix of 32-bit entries against a memory figure worked out afresh on each call.
 * One function tests a given side and words the refusal; the other turns the same test round to
 * find the greatest side that passes.
 */
#include "matrix_memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kaz_challenges::knapsack {
namespace {

std::uint64_t memory_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    // sysconf gives -1 when it has no answer; the maximum then leaves the limits below to decide.
    std::uint64_t bytes = pages > 0 && page_size > 0
                              ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)
                              : std::numeric_limits<std::uint64_t>::max();
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            bytes = std::min<std::uint64_t>(bytes, limit.rlim_cur);
        }
    }
    return bytes;
}

// Digits come lowest first, so each goes in front; the do-while makes 0 give "0".
std::string decimal(unsigned __int128 number) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(number % 10)));
        number /= 10;
    } while (number != 0);
    return digits;
}

}  // namespace

std::optional<std::string> matrix_too_large(std::uint64_t side) {
    // Widened before multiplying: for side 2^32 the 2^66 bytes would wrap to 0 in 64 bits.
    const unsigned __int128 needed = static_cast<unsigned __int128>(side) * side * sizeof(std::int32_t);
    const std::uint64_t available = memory_bytes();
    if (needed <= available) return std::nullopt;
    return "a " + std::to_string(side) + " x " + std::to_string(side) +
           " interaction matrix needs " + decimal(needed) + " bytes, more than the " +
           decimal(available) + " bytes of memory here";
}

std::uint64_t largest_matrix_side() {
    // Rounds down without losing a side: 1000 bytes hold 250 entries, so 15 (225) fits and 16
    // (256) does not.
    const std::uint64_t entries = memory_bytes() / sizeof(std::int32_t);
    auto side = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(entries)));
    // The square root in doubles may be one off either way.
    while (side > 0 && static_cast<unsigned __int128>(side) * side > entries) --side;
    while (static_cast<unsigned __int128>(side + 1) * (side + 1) <= entries) ++side;
    return side;
}

}  // namespace kaz_challenges::knapsack
