#include <algorithm>
#include <cstddef>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_rt/panic.hpp"

namespace kaz_challenges::knapsack {
namespace {

using random_streams::Xoshiro256pp;

// 0 or, with probability p, a value 1 to 100: the trial first, the uniform draw only on success.
std::uint32_t draw_sparse_value(Xoshiro256pp& stream, double p) {
    const std::optional<bool> nonzero = random_streams::bernoulli(stream, p);
    if (!nonzero) {
        KAZ_PANIC("invalid probability %g: a track's density is a percentage from 0 to 100", p);
    }
    return *nonzero ? random_streams::uniform_u32_inclusive(stream, 1, 100) : 0;
}

// Row by row: the part left of the diagonal mirrors the column of the rows above (recent
// columns stay in cache), the part right of it is drawn left to right. Each entry is written
// once, into a row that is still in cache.
std::vector<std::vector<std::int32_t>> draw_interactions(Xoshiro256pp& stream, std::size_t n,
                                                         double p) {
    std::vector<std::vector<std::int32_t>> rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<std::int32_t>& row = rows[i];
        row.resize(n);
        std::int32_t* out = row.data();
        for (std::size_t j = 0; j < i; ++j) out[j] = rows[j][i];
        for (std::size_t j = i + 1; j < n; ++j) {
            out[j] = static_cast<std::int32_t>(draw_sparse_value(stream, p));
        }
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
    const double p = static_cast<double>(track.density) / 100.0;
    challenge.values.resize(n);
    for (std::uint32_t& value : challenge.values) value = draw_sparse_value(stream, p);
    challenge.interaction_values = draw_interactions(stream, n, p);
    challenge.max_weight = total_weight >> 1;
    return challenge;
}

Challenge generate_instance(const Seed& seed, const Track& track) {
    Xoshiro256pp stream;
    return generate_instance(seed, track, stream);
}

}  // namespace kaz_challenges::knapsack
