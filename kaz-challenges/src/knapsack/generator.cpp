#include <algorithm>
#include <bit>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "background_faults.hpp"
#include "matrix_memory.hpp"
#include "kaz_challenges/knapsack.hpp"
#include "kaz_rt/panic.hpp"

namespace kaz_challenges::knapsack {
namespace {

using random_streams::Xoshiro256pp;

// The draws of bernoulli(p) and of uniform_u32_inclusive(1, 100), spelt out so that one loop
// can make them without branching on their outcomes.
struct SparseDraws {
    explicit SparseDraws(double p)
        : certain(p == 1.0), threshold(certain ? 0 : static_cast<std::uint64_t>(p * 0x1p64)) {}
    static constexpr std::uint32_t range = 100;
    static constexpr std::uint32_t zone = (range << std::countl_zero(range)) - 1;
    bool certain;             // p = 1: no trial draws
    std::uint64_t threshold;  // a trial succeeds below it
};

// `count` entries, each 0 or, with probability p, a value 1 to 100: the trial first, then
// uniform attempts until one is accepted. Trials and acceptances are coin flips that a branch
// predictor would mostly get wrong, so each step makes one draw and lets its outcome choose
// what is stored and whether the entry is done; an entry left undone is written again.
template <class Entry>
void draw_sparse(Xoshiro256pp& stream, const SparseDraws& draws, Entry* out, std::size_t count) {
    Xoshiro256pp local = stream;  // keeps the state in registers through the loop
    Entry* const end = out + count;
    if (draws.certain) {
        while (out < end) {
            const std::uint64_t m = (random_streams::draw_u64(local) >> 32) * SparseDraws::range;
            *out = static_cast<Entry>(1 + (m >> 32));
            out += static_cast<std::uint32_t>(m) <= SparseDraws::zone;
        }
    } else {
        // All ones while the entry's trial succeeded and no value is accepted yet, else zero.
        std::uint64_t uniform = 0;
        const std::uint64_t threshold = draws.threshold;
        while (out < end) {
            const std::uint64_t x = random_streams::draw_u64(local);
            const std::uint64_t m = (x >> 32) * SparseDraws::range;
            const std::uint64_t rejected = 0 - std::uint64_t{static_cast<std::uint32_t>(m) > SparseDraws::zone};
            const std::uint64_t success = 0 - std::uint64_t{x < threshold};
            const std::uint64_t pending = (uniform & rejected) | (~uniform & success);
            *out = static_cast<Entry>(((m >> 32) + 1) & uniform);
            out += 1 + static_cast<std::int64_t>(pending);  // stays while pending
            uniform = pending;
        }
    }
    stream = local;
}

}  // namespace

Challenge generate_instance(const Seed& seed, const Track& track, Xoshiro256pp& stream) {
    std::uint8_t seed_bytes[32];
    std::copy(seed.begin(), seed.end(), seed_bytes);
    stream = random_streams::xoshiro_from_seed(seed_bytes);

    const std::size_t n = track.num_items;
    Challenge challenge;
    challenge.seed = seed;
    challenge.num_items = n;
    if (n == 0) return challenge;
    // Before the first list is drawn: one of a size beyond memory would be drawn in full, and
    // the process killed by the system, before the matrix could be refused.
    if (const std::optional<std::string> too_large = matrix_too_large(n))
        throw std::length_error(std::to_string(n) + " items are too many: " + *too_large);

    challenge.weights.resize(n);
    std::uint32_t total_weight = 0;
    for (std::uint32_t& weight : challenge.weights) {
        weight = random_streams::uniform_u32_inclusive(stream, 1, 50);
        total_weight += weight;
    }
    challenge.max_weight = total_weight >> 1;

    const double p = static_cast<double>(track.density) / 100.0;
    if (p > 1.0) {
        KAZ_PANIC("invalid probability %g: a track's density is a percentage from 0 to 100, "
                  "got %u", p, track.density);
    }
    const SparseDraws draws(p);
    challenge.values.resize(n);
    draw_sparse(stream, draws, challenge.values.data(), n);
    // Above the diagonal row by row, left to right; the diagonal stays zero. Each band of rows
    // is mirrored below the diagonal while it is still in cache.
    InteractionMatrix matrix(n);
    const BackgroundFaults faults(matrix);
    constexpr std::size_t band = 32;
    for (std::size_t top = 0; top < n; top += band) {
        const std::size_t bottom = std::min(n, top + band);
        for (std::size_t i = top; i < bottom; ++i) {
            draw_sparse(stream, draws, matrix.row(i).data() + i + 1, n - i - 1);
        }
        matrix.mirror_upper_triangle(top, bottom);
    }
    challenge.interaction_values = std::move(matrix);
    return challenge;
}

Challenge generate_instance(const Seed& seed, const Track& track) {
    Xoshiro256pp stream;
    return generate_instance(seed, track, stream);
}

}  // namespace kaz_challenges::knapsack
