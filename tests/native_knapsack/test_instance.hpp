/*
 * Holds a knapsack challenge in vectors that a test can edit, and lends it to the solver as a C
 * record of pointers and lengths. The generator can fill an instance, model() copies it back into
 * the evaluator's type, and view() rebuilds the C record from the present state of the vectors.
 * Reported is the receiving end: it hands out a callback bound to itself and keeps what arrives.
 * Both objects have to stay in place while the solver holds what they lent out.
 */
#pragma once
// Challenges for the solver tests, held in ordinary containers and viewed as the C record.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_plugin.h"

namespace native_knapsack_test {

struct TestInstance {
    std::vector<std::uint32_t> weights;
    std::vector<std::uint32_t> values;
    // Each row has its own length, so a test can shorten a single one.
    std::vector<std::vector<std::int32_t>> matrix;
    std::uint32_t max_weight = 0;
    // Kept apart from the list lengths, so that a test can claim more items than are listed.
    std::uint64_t num_items = 0;
    std::uint8_t seed[32] = {};

    TestInstance() = default;
    // The count is read from the member and not from w, which has been moved from by then. This
    // relies on weights being declared before num_items, since members are initialised in
    // declaration order.
    TestInstance(std::vector<std::uint32_t> w, std::vector<std::uint32_t> v,
                 std::vector<std::vector<std::int32_t>> m, std::uint32_t capacity)
        : weights(std::move(w)), values(std::move(v)), matrix(std::move(m)),
          max_weight(capacity), num_items(weights.size()) {}

    // No interactions at all: an n x n zero matrix.
    static TestInstance without_interactions(std::vector<std::uint32_t> w,
                                             std::vector<std::uint32_t> v,
                                             std::uint32_t capacity) {
        // Taken before the call, because the order of the arguments is not fixed and w may be
        // moved from before the matrix is built.
        const std::size_t n = w.size();
        return TestInstance(std::move(w), std::move(v),
                            std::vector<std::vector<std::int32_t>>(n, std::vector<std::int32_t>(n)),
                            capacity);
    }

    static TestInstance generated(std::uint64_t n, std::uint32_t density, std::uint8_t seed_byte) {
        kaz_challenges::knapsack::Seed seed{};
        seed[0] = seed_byte;
        // Lies beyond bytes 0 to 7, so the solver's stream does not depend on it.
        seed[9] = 0x5a;
        const kaz_challenges::knapsack::Challenge c =
            kaz_challenges::knapsack::generate_instance(seed, {n, density});
        std::vector<std::vector<std::int32_t>> rows;
        for (std::uint64_t i = 0; i < n; ++i)
            rows.emplace_back(c.interaction_values.row(i).begin(), c.interaction_values.row(i).end());
        TestInstance t(c.weights, c.values, std::move(rows), c.max_weight);
        std::memcpy(t.seed, c.seed.data(), 32);
        return t;
    }

    kaz_challenges::knapsack::Challenge model() const {
        kaz_challenges::knapsack::Challenge c;
        std::memcpy(c.seed.data(), seed, 32);
        c.num_items = num_items;
        c.max_weight = max_weight;
        c.weights = weights;
        c.values = values;
        c.interaction_values = kaz_challenges::knapsack::InteractionMatrix(matrix);
        return c;
    }

    // The C view; valid while this object is unchanged.
    const KazChallenge& view() {
        rows.clear();
        // Each entry points into a row of matrix, so changing a row calls for a new view.
        for (const auto& r : matrix) rows.push_back({r.data(), r.size()});
        challenge = KazChallenge{};
        std::memcpy(challenge.seed, seed, 32);
        challenge.weights = {weights.data(), weights.size()};
        challenge.values = {values.data(), values.size()};
        // Set only after the row list is complete, since growing it may move its storage.
        challenge.interaction_values = {rows.data(), rows.size()};
        challenge.num_items = num_items;
        challenge.max_weight = max_weight;
        return challenge;
    }

private:
    // A copied instance also copies these pointers, which lead to the original's rows until view()
    // is called on the copy.
    std::vector<KazI32List> rows;
    KazChallenge challenge{};
};

// A solution callback that records what it receives and answers with `reply`.
struct Reported {
    int calls = 0;
    std::vector<std::uint64_t> items;
    // Null means that the callback accepts the solution. It is a plain function pointer, so a
    // lambda assigned to it cannot capture.
    KazError* (*reply)() = nullptr;

    static KazError* record(void* context, const KazSolution* solution) {
        auto* self = static_cast<Reported*>(context);
        ++self->calls;
        // Copies the items, so that they can be compared after the solver has released its own
        // list.
        self->items.assign(solution->items, solution->items + solution->len);
        return self->reply ? self->reply() : nullptr;
    }
    // The callback carries the address of this object, which must not be moved or destroyed while
    // the callback is in use.
    KazSaveSolution callback() { return {&Reported::record, this}; }
};

}  // namespace native_knapsack_test
