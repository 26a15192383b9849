/*
 * Checks generate_instance against a second, plainly written replay that draws from a reference
 * Xoshiro stream. Both start from the same seed; the tests then compare the instances and also the
 * two stream states, so an extra, missing or reordered draw shows even where the instance looks
 * right. Other tests check properties that hold without a replay, such as ranges, symmetry and
 * half the weight as capacity, and the edge cases of no items, one item, density 0 and density
 * above 100. The order of draws is part of what is fixed here: weights, then values, then the
 * pairs above the diagonal row by row.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_rt/panic.hpp"
#include "reference_stream.hpp"

namespace {

using kaz_challenges::knapsack::Challenge;
using kaz_challenges::knapsack::generate_instance;
using kaz_challenges::knapsack::InteractionMatrix;
using kaz_challenges::knapsack::Seed;
using kaz_challenges::knapsack::Track;
using random_streams::Xoshiro256pp;

// Bytes 0 to 31 are all different, so a seed read in the wrong byte or word order changes the
// stream.
Seed counting_seed() {
    Seed seed;
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i);
    return seed;
}

// The other 31 bytes are zero; the byte passed in becomes the low byte of the first state word.
Seed seed_with_first_byte(std::uint8_t byte) {
    Seed seed{};
    seed[0] = byte;
    return seed;
}

// The whole instance replayed draw by draw, written the plain way: both triangles set at once.
Challenge replay(const Seed& seed, std::uint64_t n, std::uint32_t density,
                 reference::Xoshiro& stream) {
    Challenge c;
    c.seed = seed;
    c.num_items = n;
    std::uint32_t sum = 0;
    // The weights are drawn in full before the first value. Drawing weight and value together per
    // item would hand the same stream out differently.
    for (std::uint64_t i = 0; i < n; ++i) {
        c.weights.push_back(stream.uniform(1, 50));
        sum += c.weights.back();
    }
    for (std::uint64_t i = 0; i < n; ++i) c.values.push_back(stream.sparse(density));
    c.interaction_values = InteractionMatrix(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t j = i + 1; j < n; ++j) {
            // One draw serves both [i][j] and [j][i], so n items take n * (n - 1) / 2 pair draws
            // and the diagonal stays 0.
            const auto w = static_cast<std::int32_t>(stream.sparse(density));
            c.interaction_values.row(i)[j] = w;
            c.interaction_values.row(j)[i] = w;
        }
    }
    // Integer division rounds an odd sum down: 135 gives 67.
    c.max_weight = sum / 2;
    return c;
}

TEST(GenerateInstance, KeepsTheRecordInvariantsForEverySeed) {
    const struct {
        Seed seed;
        Track track;
    } cases[] = {
        {counting_seed(), {60, 25}},         {seed_with_first_byte(1), {33, 50}},
        {Seed{}, {40, 10}},                  {seed_with_first_byte(0xff), {17, 100}},
        {seed_with_first_byte(7), {25, 0}},  {counting_seed(), {2, 75}},
    };
    for (const auto& [seed, track] : cases) {
        SCOPED_TRACE(testing::Message() << "num_items " << track.num_items << " density "
                                        << track.density << " seed byte 0 " << int{seed[0]});
        const Challenge c = generate_instance(seed, track);
        const std::uint64_t n = track.num_items;
        EXPECT_EQ(c.seed, seed);
        EXPECT_EQ(c.num_items, n);
        ASSERT_EQ(c.weights.size(), n);
        ASSERT_EQ(c.values.size(), n);
        ASSERT_EQ(c.interaction_values.size(), n);
        std::uint32_t sum = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            EXPECT_GE(c.weights[i], 1u);
            EXPECT_LE(c.weights[i], 50u);
            sum += c.weights[i];
            EXPECT_LE(c.values[i], 100u);
            // At density 0 nothing is hit, so the value must be 0; at 100 a hit is certain and
            // draws from 1 up, so 0 can't occur.
            if (track.density == 0) EXPECT_EQ(c.values[i], 0u);
            if (track.density == 100) EXPECT_GE(c.values[i], 1u);
            // No item interacts with itself, whatever the density; this is why the density 100
            // check below leaves out i == j.
            EXPECT_EQ(c.interaction_values.row(i)[i], 0);
            for (std::uint64_t j = 0; j < n; ++j) {
                const std::int32_t entry = c.interaction_values.row(i)[j];
                EXPECT_EQ(entry, c.interaction_values.row(j)[i]) << i << "," << j;
                EXPECT_GE(entry, 0);
                EXPECT_LE(entry, 100);
                if (track.density == 100 && i != j) EXPECT_GE(entry, 1);
            }
        }
        EXPECT_EQ(c.max_weight, sum >> 1);
    }
}

TEST(GenerateInstance, SmallInstanceMatchesAHandReplayOfTheStream) {
    const Seed seed = counting_seed();
    // The stream itself, as an outside computation of Xoshiro256++ on bytes 0..31 gives it.
    reference::Xoshiro check(seed);
    // The first output follows by hand: s[0] = 0x0706050403020100 and s[3] = 0x1f1e1d1c1b1a1918
    // add up to 0x262422201e1c1a18, which rotated left by 23 is 0x100f0e0d0c131211; adding s[0]
    // again gives this number.
    EXPECT_EQ(check.u64(), 0x171513110f151311u);
    EXPECT_EQ(check.u64(), 0xa2209f1d9c1e9d1bu);

    reference::Xoshiro expected_stream(seed);
    const Challenge expected = replay(seed, 4, 50, expected_stream);
    // The same outside computation's first entries.
    EXPECT_EQ(expected.weights, (std::vector<std::uint32_t>{5, 32, 48, 49}));
    EXPECT_EQ(expected.values, (std::vector<std::uint32_t>{64, 0, 60, 18}));
    const std::span<const std::int32_t> row = expected.interaction_values.row(0);
    EXPECT_EQ(std::vector<std::int32_t>(row.begin(), row.end()), (std::vector<std::int32_t>{0, 12, 72, 0}));
    // The weights 5 + 32 + 48 + 49 make 134, and half of that is 67.
    EXPECT_EQ(expected.max_weight, 67u);
    // 4 weights and 10 trials (4 values and 6 pairs) need at least 14 draws; the other 9 come from
    // further uniform draws.
    EXPECT_EQ(expected_stream.draws, 23u);

    // Passed in unseeded: generate_instance sets the state from the seed and leaves it after its
    // last draw, where it can be compared.
    Xoshiro256pp stream;
    EXPECT_EQ(generate_instance(seed, Track{4, 50}, stream), expected);
    EXPECT_TRUE(expected_stream.same_state(stream));
}

TEST(GenerateInstance, DrawsExactlyTheStatedSequence) {
    // Density 100 makes no trial draws; 25 and 50 mix trials and uniform draws. The instance
    // and the state after the last draw must match the replay. 70 items span several tiles of
    // the mirrored triangle.
    const struct {
        Seed seed;
        Track track;
    } cases[] = {
        {counting_seed(), {30, 100}},
        {seed_with_first_byte(9), {12, 25}},
        {Seed{}, {20, 50}},
        {seed_with_first_byte(4), {70, 25}},
    };
    for (const auto& [seed, track] : cases) {
        SCOPED_TRACE(testing::Message() << "density " << track.density);
        reference::Xoshiro expected_stream(seed);
        // Xoshiro can't leave a state of four zero words, so this seed needs a different start and
        // the reference has to be moved to it by hand.
        if (seed == Seed{}) {
            // An all-zero seed starts where SplitMix64 of 0 does.
            expected_stream.s[0] = 0xe220a8397b1dcdaf;
            expected_stream.s[1] = 0x6e789e6aa1b965f4;
            expected_stream.s[2] = 0x06c45d188009454f;
            expected_stream.s[3] = 0xf88bb8a8724c81ec;
        }
        const Challenge expected = replay(seed, track.num_items, track.density, expected_stream);
        Xoshiro256pp stream;
        EXPECT_EQ(generate_instance(seed, track, stream), expected);
        EXPECT_TRUE(expected_stream.same_state(stream));
    }
}

TEST(GenerateInstance, DensityZeroSpendsOneDrawPerTrial) {
    const Seed seed = seed_with_first_byte(3);
    const std::uint64_t n = 30;
    reference::Xoshiro expected_stream(seed);
    for (std::uint64_t i = 0; i < n; ++i) expected_stream.uniform(1, 50);
    // One trial for each value and each pair: for 30 items that is 30 + 435 = 465 draws, with no
    // uniform draw after them because nothing is hit.
    for (std::uint64_t trial = 0; trial < n + n * (n - 1) / 2; ++trial) expected_stream.u64();

    Xoshiro256pp stream;
    const Challenge c = generate_instance(seed, Track{n, 0}, stream);
    EXPECT_EQ(c.values, std::vector<std::uint32_t>(n, 0));
    EXPECT_EQ(c.interaction_values, InteractionMatrix(n));
    EXPECT_TRUE(expected_stream.same_state(stream));
}

TEST(GenerateInstance, NoItemsMeansNoDrawsAndNoStop) {
    const Seed seed = seed_with_first_byte(1);
    // 101 and 4000000000 are no valid densities, yet they don't panic here: the density isn't
    // looked at until a trial is made, and without items there is none.
    for (const std::uint32_t density : {0u, 100u, 101u, 4000000000u}) {
        Xoshiro256pp stream;
        const Challenge c = generate_instance(seed, Track{0, density}, stream);
        EXPECT_TRUE(c.weights.empty());
        EXPECT_TRUE(c.values.empty());
        EXPECT_TRUE(c.interaction_values.empty());
        EXPECT_EQ(c.max_weight, 0u);
        EXPECT_EQ(c.seed, seed);
        // A seed whose only non-zero byte is byte 0 = 1 is the state itself.
        EXPECT_EQ(stream.s[0], 1u);
        EXPECT_EQ(stream.s[1], 0u);
        EXPECT_EQ(stream.s[2], 0u);
        EXPECT_EQ(stream.s[3], 0u);
    }
}

// A single item has no pair, so the draws end after its weight and its one value, and the matrix
// is a single 0.
TEST(GenerateInstance, OneItemHasAZeroMatrixAndNoMatrixDraws) {
    const Seed seed = seed_with_first_byte(1);
    for (const std::uint32_t density : {0u, 50u, 100u}) {
        reference::Xoshiro expected_stream(seed);
        const std::uint32_t weight = expected_stream.uniform(1, 50);
        const std::uint32_t value = expected_stream.sparse(density);
        Xoshiro256pp stream;
        const Challenge c = generate_instance(seed, Track{1, density}, stream);
        EXPECT_EQ(c.weights, std::vector<std::uint32_t>{weight});
        EXPECT_EQ(c.values, std::vector<std::uint32_t>{value});
        EXPECT_EQ(c.interaction_values, (InteractionMatrix{{0}}));
        EXPECT_EQ(c.max_weight, weight / 2);
        EXPECT_TRUE(expected_stream.same_state(stream));
    }
}

TEST(GenerateInstance, DensityAbove100PanicsAfterTheWeights) {
    const Seed seed = counting_seed();
    reference::Xoshiro expected_stream(seed);
    // Five weights and nothing more: the panic has to come before the first value takes a draw
    // from the stream.
    for (int i = 0; i < 5; ++i) expected_stream.uniform(1, 50);
    Xoshiro256pp stream;
    try {
        generate_instance(seed, Track{5, 101}, stream);
        FAIL() << "density 101 generated an instance";
    } catch (const kaz_rt::Panic& panic) {
        EXPECT_NE(std::strstr(panic.message, "invalid probability"), nullptr) << panic.message;
    }
    EXPECT_TRUE(expected_stream.same_state(stream));
}

}  // namespace
