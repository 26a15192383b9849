#pragma once
// A challenge record of one item of weight 1 and no room for it: the solver runs, selects
// nothing and reports nothing.
#include <cstdint>

#include "kaz_plugin.h"

namespace kaz_test {

struct OneItemChallenge {
    std::uint32_t weights[1] = {1};
    std::uint32_t values[1];
    std::int32_t row[1] = {0};
    KazI32List rows[1] = {{row, 1}};
    KazChallenge challenge{};

    explicit OneItemChallenge(std::uint32_t value) : values{value} {
        challenge.weights = {weights, 1};
        challenge.values = {values, 1};
        challenge.interaction_values = {rows, 1};
        challenge.num_items = 1;
        challenge.max_weight = 0;
    }
    // The record points into this object.
    OneItemChallenge(const OneItemChallenge&) = delete;
    OneItemChallenge& operator=(const OneItemChallenge&) = delete;
};

}  // namespace kaz_test
