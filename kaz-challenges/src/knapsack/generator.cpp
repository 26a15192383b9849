#include <algorithm>
#include <cstddef>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_rt/panic.hpp"

namespace kaz_challenges::knapsack {
namespace {

using random_streams::Xoshiro256pp;
using Rows = std::vector<std::vector<std::int32_t>>;

// 0 or, with probability p, a value 1 to 100: the trial first, the uniform draw only on
// success. p is at most 1, so the trial always has a result.
std::uint32_t draw_sparse_value(Xoshiro256pp& stream, double p) {
    return random_streams::bernoulli(stream, p) == true
               ? random_streams::uniform_u32_inclusive(stream, 1, 100)
               : 0;
}

// Rows are made in blocks of this many; a block's mirrored part is read from the rows above
// one short run per row, so each of their cache lines is read once.
constexpr std::size_t block_rows = 32;
constexpr std::size_t prefetch_rows = 32;
constexpr std::size_t ints_per_line = 64 / sizeof(std::int32_t);

// Rows [first, last): zeroed, then their upper parts drawn row by row, left to right.
void draw_block(Rows& rows, std::size_t first, std::size_t last, Xoshiro256pp& stream, double p) {
    const std::size_t n = rows.size();
    for (std::size_t i = first; i < last; ++i) {
        rows[i].resize(n);
        std::int32_t* row = rows[i].data();
        for (std::size_t j = i + 1; j < n; ++j) {
            row[j] = static_cast<std::int32_t>(draw_sparse_value(stream, p));
        }
    }
}

// Left of the diagonal of rows [first, last): entry [i][j] is entry [j][i].
void mirror_block(Rows& rows, std::size_t first, std::size_t last) {
    std::int32_t* out[block_rows];
    const std::size_t count = last - first;
    for (std::size_t b = 0; b < count; ++b) out[b] = rows[first + b].data();
    for (std::size_t j = 0; j < first; ++j) {
        // The rows above were written long ago and lie a row apart: fetch ahead, every cache
        // line of the run (rows are not line-aligned, so a run of 32 entries touches three).
        if (j + prefetch_rows < first) {
            const std::int32_t* ahead = rows[j + prefetch_rows].data() + first;
            for (std::size_t b = 0; b < count; b += ints_per_line) __builtin_prefetch(ahead + b);
            __builtin_prefetch(ahead + count - 1);
        }
        const std::int32_t* above = rows[j].data() + first;
        for (std::size_t b = 0; b < count; ++b) out[b][j] = above[b];
    }
    for (std::size_t i = first; i < last; ++i) {
        for (std::size_t j = i + 1; j < last; ++j) rows[j][i] = rows[i][j];
    }
}

Rows draw_interactions(Xoshiro256pp& stream, std::size_t n, double p) {
    Rows rows(n);
    for (std::size_t first = 0; first < n; first += block_rows) {
        const std::size_t last = std::min(n, first + block_rows);
        draw_block(rows, first, last, stream, p);
        mirror_block(rows, first, last);
    }
    return rows;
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
    // A local copy keeps the state in registers through the long loops.
    Xoshiro256pp local = stream;
    challenge.values.resize(n);
    for (std::uint32_t& value : challenge.values) value = draw_sparse_value(local, p);
    challenge.interaction_values = draw_interactions(local, n, p);
    stream = local;
    return challenge;
}

Challenge generate_instance(const Seed& seed, const Track& track) {
    Xoshiro256pp stream;
    return generate_instance(seed, track, stream);
}

}  // namespace kaz_challenges::knapsack
