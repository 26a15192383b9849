// The matrix copy: the width it picks, its entries and what it finds about symmetry; and
// whole rounds through the passes of each width giving the same results.
#include "kaz_algorithms/knapsack/native_knapsack/interaction_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "kaz_algorithms/knapsack/native_knapsack/construction.hpp"
#include "kaz_algorithms/knapsack/native_knapsack/instance.hpp"
#include "kaz_algorithms/knapsack/native_knapsack/local_search.hpp"
#include "test_instance.hpp"

namespace nk = kaz_algorithms::knapsack::native_knapsack;
using native_knapsack_test::TestInstance;
using Matrix = std::vector<std::vector<std::int32_t>>;

namespace {

// Symmetric, zero diagonal, entries in -25..24.
Matrix small_symmetric(std::size_t n) {
    // The remainder is cast before 25 is taken off, so the subtraction is signed: [1][0] is 7 - 25
    // = -18. The diagonal keeps the zero it was created with.
    Matrix m(n, std::vector<std::int32_t>(n));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j)
            m[i][j] = m[j][i] = static_cast<std::int32_t>((i * 7 + j * 13) % 50) - 25;
    return m;
}

struct Read {
    // At 32 bits these are the caller's own rows, so the matrix passed to read must outlive this.
    nk::InteractionRows rows;
    Matrix entries;  // as the rows give them
};

Read read(const Matrix& m, nk::EntryWidth narrowest = nk::EntryWidth::Int8) {
    std::vector<KazI32List> lists;
    for (const auto& r : m) lists.push_back({r.data(), r.size()});
    Read out{nk::InteractionRows::read(lists.data(), m.size(), narrowest), {}};
    // visit passes rows of the chosen entry type; reading through them and widening to 32 bits
    // lets one comparison with the source matrix serve all widths.
    out.rows.visit([&](const auto& rows) {
        for (std::size_t i = 0; i < m.size(); ++i) {
            out.entries.emplace_back();
            for (std::size_t j = 0; j < m.size(); ++j) out.entries.back().push_back(rows.row(i)[j]);
        }
    });
    return out;
}

const char* name(nk::EntryWidth w) {
    return w == nk::EntryWidth::Int8 ? "int8" : w == nk::EntryWidth::Int16 ? "int16" : "int32";
}

TEST(InteractionRows, PicksTheNarrowestWidthThatHoldsEveryEntryAndCopiesThemAll) {
    struct Case {
        std::int32_t entry;
        nk::EntryWidth width;
    };
    // The limits of one and two bytes are tried together with the first value beyond them: 127 and
    // -128 fit one byte, 128 and -129 need two.
    const Case cases[] = {
        {0, nk::EntryWidth::Int8},           {127, nk::EntryWidth::Int8},
        {-128, nk::EntryWidth::Int8},        {128, nk::EntryWidth::Int16},
        {-129, nk::EntryWidth::Int16},       {32767, nk::EntryWidth::Int16},
        {-32768, nk::EntryWidth::Int16},     {32768, nk::EntryWidth::Int32},
        {-32769, nk::EntryWidth::Int32},     {INT32_MAX, nk::EntryWidth::Int32},
        {INT32_MIN, nk::EntryWidth::Int32},
    };
    // Sizes below one 4 x 4 block, with and without a part beyond the last whole block, and
    // across a 256-wide tile; the entry in a whole block, in the edge part, on the diagonal.
    for (const std::size_t n : {1, 5, 8, 262}) {
        const std::size_t last = n - 1;
        // The remainders keep the places inside a matrix of size 1, where all four fall on [0][0].
        // At n = 5, [1][2] is in the whole block, [2][4] in the edge part and [4][4] on the
        // diagonal.
        const std::vector<std::pair<std::size_t, std::size_t>> places = {
            {last, 0}, {1 % n, 2 % n}, {n / 2, last}, {last, last}};
        for (const Case& c : cases) {
            for (const auto& [i, j] : places) {
                for (const bool mirrored : {true, false}) {
                    SCOPED_TRACE(testing::Message() << "n " << n << ", entry " << c.entry << " at ["
                                                    << i << "][" << j << "]"
                                                    << (mirrored ? " and its mirror" : ""));
                    Matrix m = small_symmetric(n);
                    m[i][j] = c.entry;
                    if (mirrored) m[j][i] = c.entry;
                    const Read r = read(m);
                    EXPECT_EQ(r.rows.width(), c.width) << name(r.rows.width());
                    // Derived from the matrix and not from `mirrored`: a changed diagonal entry
                    // has no partner to differ from, so the matrix stays symmetric.
                    EXPECT_EQ(r.rows.symmetric(), m[i][j] == m[j][i]);
                    EXPECT_EQ(r.entries, m);
                    if (c.width == nk::EntryWidth::Int32) continue;  // no range kept
                    // Scanned from the source, because the kept range has to be exact and not
                    // merely wide enough for the entry type.
                    std::int32_t lowest = INT32_MAX, highest = INT32_MIN;
                    for (const auto& row : m)
                        for (std::int32_t e : row) {
                            lowest = std::min(lowest, e);
                            highest = std::max(highest, e);
                        }
                    EXPECT_EQ(r.rows.lowest(), lowest);
                    EXPECT_EQ(r.rows.highest(), highest);
                }
            }
        }
    }
}

TEST(InteractionRows, ANarrowerWidthCanBePassedOverAndRowsStartOnCacheLines) {
    // Seventy entries do not fill whole 64-byte lines at any width, so rows laid end to end would
    // miss the alignment: with one byte each, row 1 would start at byte 70.
    const Matrix m = small_symmetric(70);
    for (const nk::EntryWidth w : {nk::EntryWidth::Int8, nk::EntryWidth::Int16, nk::EntryWidth::Int32}) {
        const Read r = read(m, w);
        EXPECT_EQ(r.rows.width(), w);
        EXPECT_TRUE(r.rows.symmetric());
        EXPECT_EQ(r.entries, m);
        if (w == nk::EntryWidth::Int32) continue;  // the host's rows, wherever they are
        r.rows.visit([](const auto& rows) {
            for (std::size_t i = 0; i < 70; ++i)
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(rows.row(i).entries) % 64, 0u) << "row " << i;
        });
    }
    EXPECT_EQ(read({}).entries, Matrix{});
}

TEST(InteractionRows, GainsCountAsSmallWhileNoValuePlusRowsReachesTwoToThe29) {
    // With entries of 100 the two-item bound adds 200, so a value of 2^29 - 201 gives 2^29 - 1 and
    // is small, while 2^29 - 200 reaches the limit. The last case comes to only 2^21, but its
    // entry needs four bytes, a width that keeps no range, so it cannot count as small.
    constexpr std::uint32_t limit = 1u << 29;
    struct Case {
        const char* what;
        std::uint32_t value;
        std::int32_t entry;
        bool small;
    };
    // Two items: a gain is at most |value| + 2 |entry|.
    const Case cases[] = {
        {"generated sizes", 100, 100, true},
        {"just below", limit - 1 - 200, 100, true},
        {"reaching it", limit - 200, 100, false},
        {"a negative value counts by its size", static_cast<std::uint32_t>(-static_cast<std::int64_t>(limit - 200)), -100, false},
        {"entries read in place, of no known range", 0, 1 << 20, false},
    };
    for (const Case& c : cases) {
        TestInstance t({1, 1}, {c.value, 0}, {{0, c.entry}, {c.entry, 0}}, 2);
        EXPECT_EQ(nk::view_instance(t.view()).small_gains, c.small) << c.what;
    }
}

// What a round leaves: its result and the gain table after it.
struct RoundResult {
    // Unset when local_search returns nothing, which differs from a result with no items.
    std::optional<std::vector<std::uint64_t>> items;
    std::int32_t value = 0;
    std::vector<std::int32_t> gains;
    // EXPECT_EQ on whole runs needs this; it compares the gains too, so a table that went wrong
    // shows even where the selection agrees.
    bool operator==(const RoundResult&) const = default;
};

std::vector<RoundResult> rounds(TestInstance& t, nk::EntryWidth narrowest,
                                std::optional<nk::EntryWidth> expected_width = std::nullopt) {
    const nk::Instance inst = nk::view_instance(t.view(), narrowest);
    if (expected_width) EXPECT_EQ(inst.matrix.width(), *expected_width) << name(inst.matrix.width());
    // The stream depends only on the instance's seed, so runs at different widths start from the
    // same draws and a difference between them comes from the passes over the matrix.
    random_streams::ChaCha12Stream rng = random_streams::chacha12_from_u64(std::uint64_t{t.seed[0]});
    // Both are carried through the 22 rounds, so each construction after the first starts on what
    // the round before left in them.
    kaz_rt::Vec<std::uint64_t> unselected;
    nk::GainTable gain;
    std::vector<RoundResult> out;
    for (int round = 0; round < 22; ++round) {
        nk::Construction built = nk::construct(inst, unselected, gain, rng, nk::base_exponent(inst.n));
        nk::Pools pools{std::move(built.selected), unselected, gain, built.total_weight,
                        built.total_value};
        const std::optional<nk::ScoredSelection> result = nk::local_search(pools, inst, rng);
        RoundResult r;
        if (result) {
            r.items.emplace(result->items.begin(), result->items.end());
            r.value = result->value;
        }
        // Taken once local_search is done, so the comparison covers its updates and not just the
        // construction's.
        r.gains.assign(gain.begin(), gain.end());
        out.push_back(std::move(r));
    }
    return out;
}

// Entries drawn from [lo, hi], symmetric or not, zero diagonal.
TestInstance random_instance(std::size_t n, std::int32_t lo, std::int32_t hi, bool symmetric,
                             std::uint32_t value_limit, std::uint8_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::int32_t> entry(lo, hi);
    Matrix m(n, std::vector<std::int32_t>(n));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (i != j && (symmetric ? j < i : true) && rng() % 3 == 0) {
                // When symmetric, just the part below the diagonal is drawn and then mirrored;
                // otherwise each side gets its own draw. About two in three entries stay zero.
                m[i][j] = entry(rng);
                if (symmetric) m[j][i] = m[i][j];
            }
    std::vector<std::uint32_t> w(n), v(n);
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // At least 1, since scores divide by the weight.
        w[i] = 1 + rng() % 50;
        v[i] = rng() % value_limit;
        total += w[i];
    }
    // Half the total weight cannot hold every item, so the rounds have a choice to make.
    TestInstance t(std::move(w), std::move(v), std::move(m), total / 2);
    t.seed[0] = seed;
    return t;
}

TEST(InteractionRows, EveryWidthGivesTheSameRoundsAsTheHostRows) {
    struct Case {
        const char* what;
        TestInstance t;
        nk::EntryWidth width;  // the narrowest that holds the entries
    };
    Case cases[] = {
        {"generated", TestInstance::generated(300, 25, 4), nk::EntryWidth::Int8},
        {"one byte, negative entries", random_instance(200, -128, 127, true, 200, 5),
         nk::EntryWidth::Int8},
        {"two bytes", random_instance(200, -30000, 30000, true, 40000, 6), nk::EntryWidth::Int16},
        {"two bytes, not symmetric", random_instance(150, -3000, 3000, false, 4000, 7),
         nk::EntryWidth::Int16},
        // Sums that wrap in 32 bits.
        {"four bytes", random_instance(150, INT32_MIN, INT32_MAX, true, UINT32_MAX, 8),
         nk::EntryWidth::Int32},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<RoundResult> host = rounds(c.t, nk::EntryWidth::Int32);
        // Guards against a comparison in which every round came back without a result.
        int results = 0;
        for (const RoundResult& r : host) results += r.items.has_value();
        EXPECT_GT(results, 0);
        // Steps from the narrowest fitting width up to two bytes, relying on consecutive
        // enumerators: a one-byte case runs twice, a two-byte case once, and the four-byte case
        // not at all.
        for (auto w = static_cast<int>(c.width); w < static_cast<int>(nk::EntryWidth::Int32); ++w) {
            const auto width = static_cast<nk::EntryWidth>(w);
            SCOPED_TRACE(name(width));
            EXPECT_EQ(rounds(c.t, width, width), host);
        }
        // The results are dropped here; the call checks that reading from one byte up settles on
        // the expected width, which is the one check the four-byte case gets on its choice.
        rounds(c.t, nk::EntryWidth::Int8, c.width);
    }
}

}  // namespace
