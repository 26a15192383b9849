#pragma once
// Pools over a test instance, for the move and local-search tests.
#include <cstdint>
#include <vector>

#include "kaz_algorithms/knapsack/native_knapsack/pools.hpp"
#include "kaz_rt/vec.hpp"
#include "test_instance.hpp"

namespace native_knapsack_test {

inline kaz_rt::Vec<std::uint64_t> vec_of(const std::vector<std::uint64_t>& items) {
    auto v = kaz_rt::Vec<std::uint64_t>::with_capacity(items.size());
    for (std::uint64_t i : items) v.push(i);
    return v;
}

inline std::vector<std::uint64_t> std_of(const kaz_rt::Vec<std::uint64_t>& v) {
    return {v.begin(), v.end()};
}

// The instance as the solver sees it, and pools whose gain table matches `selected`: each
// item's value plus its interactions with the selected items. Filling the selection, the
// unselected list and the totals is left to the test.
struct PoolsFixture {
    TestInstance t;
    kaz_algorithms::knapsack::native_knapsack::Instance inst;
    kaz_rt::Vec<std::uint64_t> unselected;
    kaz_algorithms::knapsack::native_knapsack::GainTable gain;
    kaz_algorithms::knapsack::native_knapsack::Pools pools{{}, unselected, gain, 0, 0};

    PoolsFixture(TestInstance instance, const std::vector<std::uint64_t>& selected)
        : t(std::move(instance)) {
        inst = kaz_algorithms::knapsack::native_knapsack::view_instance(t.view());
        for (std::size_t i = 0; i < inst.n; ++i) {
            std::int32_t g = static_cast<std::int32_t>(t.values[i]);
            for (std::uint64_t s : selected) g += t.matrix[i][s];
            gain.push(g);
        }
    }
    std::vector<std::int32_t> gains() const { return {gain.begin(), gain.end()}; }
};

}  // namespace native_knapsack_test
