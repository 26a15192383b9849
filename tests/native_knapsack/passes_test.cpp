// The all-items passes against plain loops, over rows of each entry width: the
// construction's rescoring pass with its pruned leader search and the moves' gain updates;
// and the symmetry check with its block and edge parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include "kaz_algorithms/knapsack/native_knapsack/candidate_list.hpp"
#include "kaz_algorithms/knapsack/native_knapsack/gain_update.hpp"
#include "kaz_algorithms/knapsack/native_knapsack/interaction_rows.hpp"
#include "kaz_rt/vec.hpp"

namespace nk = kaz_algorithms::knapsack::native_knapsack;

namespace {

struct Leader {
    std::uint64_t item;
    std::uint64_t position;
    float score;
};

// The ten best listed scores above -FLT_MAX, ties by list position, by sorting all of them.
std::vector<Leader> sorted_leaders(const nk::CandidateList& list) {
    std::vector<Leader> all;
    for (std::size_t p = 0; p < list.len(); ++p)
        if (list.score(p) > -FLT_MAX) all.push_back({list.item(p), p, list.score(p)});
    std::sort(all.begin(), all.end(), [](const Leader& a, const Leader& b) {
        return a.score > b.score || (a.score == b.score && a.position < b.position);
    });
    all.resize(std::min<std::size_t>(all.size(), nk::leader_ranks));
    return all;
}

template <class T>
class RowsOf : public testing::Test {};
using EntryTypes = testing::Types<std::int8_t, std::int16_t, std::int32_t>;
TYPED_TEST_SUITE(RowsOf, EntryTypes);

using Matrix = std::vector<std::vector<std::int32_t>>;

// A square matrix of entries that fit T, in the rows the solver reads for that width.
template <class T>
struct RowsFor {
    static constexpr nk::EntryWidth width = sizeof(T) == 1   ? nk::EntryWidth::Int8
                                            : sizeof(T) == 2 ? nk::EntryWidth::Int16
                                                             : nk::EntryWidth::Int32;
    Matrix m;
    std::vector<KazI32List> lists;
    nk::InteractionRows rows;

    explicit RowsFor(Matrix matrix) : m(std::move(matrix)) {
        for (const auto& r : m) lists.push_back({r.data(), r.size()});
        rows = nk::InteractionRows::read(lists.data(), m.size(), width);
        EXPECT_EQ(rows.width(), width);
    }
    // f(the rows of T), with the rows of another type never met.
    template <class F>
    void with(F f) const {
        rows.visit([&](const auto& r) {
            if constexpr (std::is_same_v<typename std::decay_t<decltype(r)>::Entry, T>) f(r);
        });
    }
};

// n x n entries drawn over T's whole range, with its smallest and largest at [0][0], [0][1].
template <class T>
Matrix random_entries(std::size_t n, std::mt19937& rng) {
    Matrix m(n, std::vector<std::int32_t>(n));
    for (auto& row : m)
        for (std::int32_t& e : row) e = static_cast<T>(rng());
    m[0][0] = std::numeric_limits<T>::min();
    if (n > 1) m[0][1] = std::numeric_limits<T>::max();
    return m;
}

// A list on 64-byte lines, as the passes take the gain table and the inverse weights, and
// back.
template <class T>
struct Lined {
    kaz_rt::Vec<T, 64> v;
    explicit Lined(const std::vector<T>& from) : v(kaz_rt::Vec<T, 64>::with_capacity(from.size())) {
        for (const T& x : from) v.push(x);
    }
    T* data() { return v.data(); }
    std::vector<T> values() const { return {v.begin(), v.end()}; }
};

// Plain 32-bit wrapping sum.
std::int32_t plus(std::int32_t a, std::int64_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

TYPED_TEST(RowsOf, RescoringGainsScoresAndLeadersMatchPlainLoops) {
    using T = TypeParam;
    // Sizes around the 16-entry lines, the 64-item groups and the 64-byte lines of a row;
    // scores from a few values only, so that ties span groups; a list order unlike the
    // index order, so that ties go by position, not item.
    for (const std::size_t n : {1, 9, 15, 16, 17, 40, 63, 64, 65, 129, 333, 1000}) {
        for (const int levels : {2, 5, 200}) {
            SCOPED_TRACE(testing::Message() << "n " << n << ", " << levels << " score levels");
            std::mt19937 rng(static_cast<std::uint32_t>(n * 31 + levels));
            std::vector<std::uint64_t> order(n);
            for (std::size_t i = 0; i < n; ++i) order[i] = i;
            std::shuffle(order.begin(), order.end(), rng);
            std::vector<float> score(n, -INFINITY), inv(n);
            std::vector<std::int32_t> gain(n);
            Matrix m(n, std::vector<std::int32_t>(n));  // rows 1.. of zeros
            std::vector<std::int32_t>& row = m[0];
            for (std::size_t i = 0; i < n; ++i) {
                inv[i] = 1.0f / static_cast<float>(1 + rng() % 4);
                gain[i] = static_cast<std::int32_t>(rng());
                row[i] = static_cast<int>(rng() % levels) - levels / 2;
            }
            row[0] = std::numeric_limits<T>::max();
            gain[0] = INT32_MAX;  // the gain sum wraps
            const RowsFor<T> rows(std::move(m));
            std::vector<std::uint64_t> listed;  // about three quarters of the items
            for (std::uint64_t item : order)
                if (rng() % 4 != 0) {
                    listed.push_back(item);
                    score[item] = static_cast<float>(rng() % levels);
                }
            const auto fresh_list = [&] {
                nk::CandidateList list = nk::CandidateList::with_room(n);
                for (std::uint64_t item : listed) list.push(item, score[item]);
                return list;
            };
            std::vector<std::int32_t> expected_gain = gain;
            std::vector<float> expected_score = score;
            for (std::size_t i = 0; i < n; ++i) {
                expected_gain[i] = plus(gain[i], rows.m[0][i]);
                expected_score[i] = score[i] + static_cast<float>(rows.m[0][i]) * inv[i];
            }

            // Previous leaders: none, the list's own, and the lowest-scoring listed items.
            nk::Leaders lowest;
            for (std::size_t k = 0; k < listed.size() && k < nk::tracked_leaders; ++k) {
                lowest.item[k] = listed[k];
                lowest.count = k + 1;
            }
            for (const nk::Leaders& previous : {nk::Leaders{}, nk::find_leaders(fresh_list()), lowest}) {
                nk::CandidateList list = fresh_list();
                Lined<std::int32_t> g(gain);
                Lined<float> lined_inv(inv);
                nk::Leaders leaders = previous;
                rows.with([&](const auto& r) {
                    nk::add_row_and_rescore(list, g.data(), r.row(0), lined_inv.data(), n, leaders);
                });

                EXPECT_EQ(g.values(), expected_gain);
                for (std::size_t p = 0; p < list.len(); ++p)
                    ASSERT_EQ(list.score(p), expected_score[list.item(p)]) << "position " << p;
                const std::vector<Leader> expected = sorted_leaders(list);
                ASSERT_EQ(leaders.ranked(), expected.size());
                for (std::size_t k = 0; k < expected.size(); ++k) {
                    EXPECT_EQ(leaders.item[k], expected[k].item) << "rank " << k;
                    EXPECT_EQ(leaders.position[k], expected[k].position) << "rank " << k;
                    EXPECT_EQ(leaders.score[k], expected[k].score) << "rank " << k;
                }
            }
        }
    }
}

TEST(RescoringPass, NotANumberAndMostNegativeScoresNeverLead) {
    // Eleven groups: ten with a NaN, a -FLT_MAX and one finite score each, one with only
    // -FLT_MAX, so the bound comes from the finite ones.
    const std::size_t group = nk::group_items, n = 11 * group;
    nk::CandidateList list = nk::CandidateList::with_room(n);
    std::vector<std::int32_t> gain(n), row(n);
    std::vector<float> inv(n, 1.0f);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t lane = i % group;
        const bool last_group = i >= 10 * group;
        list.push(i, last_group || lane > 2 ? -FLT_MAX : lane == 0 ? NAN : lane == 1 ? -FLT_MAX
                                                                                     : float(i));
    }
    Lined<std::int32_t> lined_gain(gain);
    Lined<float> lined_inv(inv);
    nk::Leaders leaders;
    nk::add_row_and_rescore(list, lined_gain.data(), nk::Row<std::int32_t>{row.data()}, lined_inv.data(),
                            n, leaders);
    ASSERT_EQ(leaders.ranked(), 10u);
    for (std::size_t k = 0; k < 10; ++k) EXPECT_EQ(leaders.item[k], (9 - k) * group + 2) << k;
}

TYPED_TEST(RowsOf, MoveGainUpdatesMatchPlainLoops) {
    using T = TypeParam;
    // Sizes around the 16 bytes and the 64-byte lines of a row.
    for (const std::size_t n : {1, 7, 8, 15, 16, 17, 64, 65, 700}) {
        SCOPED_TRACE(testing::Message() << "n " << n);
        std::mt19937 rng(static_cast<std::uint32_t>(n));
        const RowsFor<T> rows(random_entries<T>(n, rng));
        const Matrix& m = rows.m;
        std::vector<std::int32_t> start(n);
        for (std::int32_t& g : start) g = static_cast<std::int32_t>(rng());
        start[0] = INT32_MIN;  // the sums wrap
        const std::size_t u = n / 3, s = n - 1;
        std::vector<std::int32_t> row_sum = start, row_difference = start, column_sum = start,
                                  column_difference = start;
        for (std::size_t i = 0; i < n; ++i) {
            row_sum[i] = plus(start[i], m[u][i]);
            row_difference[i] = plus(start[i], std::int64_t{m[u][i]} - m[s][i]);
            column_sum[i] = plus(start[i], m[i][u]);
            column_difference[i] = plus(start[i], std::int64_t{m[i][u]} - m[i][s]);
        }
        rows.with([&](const auto& r) {
            Lined<std::int32_t> rows_added(start), rows_differing(start), columns_added(start),
                columns_differing(start);
            nk::add_row(rows_added.data(), r.row(u), n);
            EXPECT_EQ(rows_added.values(), row_sum);
            nk::add_row_difference(rows_differing.data(), r.row(u), r.row(s), n);
            EXPECT_EQ(rows_differing.values(), row_difference);
            nk::add_column(columns_added.data(), r, u, n);
            EXPECT_EQ(columns_added.values(), column_sum);
            nk::add_column_difference(columns_differing.data(), r, u, s, n);
            EXPECT_EQ(columns_differing.values(), column_difference);
        });
    }
}

// A symmetric matrix of side n with distinct entries off the diagonal.
std::vector<std::vector<std::int32_t>> symmetric_matrix(std::size_t n) {
    std::vector<std::vector<std::int32_t>> m(n, std::vector<std::int32_t>(n));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j)
            m[i][j] = m[j][i] = static_cast<std::int32_t>(i * n + j);
    return m;
}

bool symmetric(const std::vector<std::vector<std::int32_t>>& m) {
    std::vector<KazI32List> rows;
    for (const auto& r : m) rows.push_back({r.data(), r.size()});
    return nk::is_symmetric(rows.data(), m.size());
}

TEST(SymmetryCheck, FindsEveryChangedEntry) {
    // Sizes with and without a part beyond the last whole 4 x 4 block and beyond a tile;
    // each changed entry lies in a block, in the edge part, on a tile border or at a corner.
    for (const std::size_t n : {1, 2, 3, 4, 5, 7, 8, 255, 256, 257, 262}) {
        auto m = symmetric_matrix(n);
        EXPECT_TRUE(symmetric(m)) << "n " << n;
        const std::size_t last = n - 1;
        const std::vector<std::pair<std::size_t, std::size_t>> changes = {
            {0, last}, {last, 0}, {last, last - last / 2}, {1 % n, 2 % n}, {n / 2, n / 3},
            {std::min<std::size_t>(255, last), std::min<std::size_t>(256, last)}};
        for (const auto& [i, j] : changes) {
            if (i == j) continue;  // the diagonal has no partner
            m[i][j] ^= 1 << 20;
            EXPECT_FALSE(symmetric(m)) << "n " << n << ", entry [" << i << "][" << j << "]";
            m[i][j] ^= 1 << 20;
        }
    }
    EXPECT_TRUE(symmetric({}));
}

}  // namespace
