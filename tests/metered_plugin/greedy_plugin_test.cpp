// The example greedy plug-in, built by kaz_add_metered_plugin, run as a user runs it:
// `kaz solve --plugin <it>` in a child process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kaz_challenges/knapsack.hpp"

namespace knapsack = kaz_challenges::knapsack;

namespace {

nlohmann::json solve(const std::string& seed_hex, const std::string& track,
                     const std::string& hyperparameters) {
    std::string command = std::string(KAZ_EXE) + " solve --plugin " + GREEDY_PLUGIN +
                          " --seed " + seed_hex + " --track " + track;
    if (!hyperparameters.empty()) command += " --hyperparameters '" + hyperparameters + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    int status = pclose(pipe);
    if (status != 0) throw std::runtime_error(command + " failed: " + out);
    return nlohmann::json::parse(out);
}

// The greedy worked out another way: ratios as doubles (exact enough to order values of at
// most 100 by weights of at most 50), ties to the lower index, each item taken if it fits.
std::vector<std::uint64_t> expected_greedy(const knapsack::Challenge& c) {
    std::vector<std::uint64_t> order(c.num_items);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
        return double(c.values[a]) / c.weights[a] > double(c.values[b]) / c.weights[b];
    });
    std::vector<std::uint64_t> taken;
    std::uint64_t weight = 0;
    for (std::uint64_t item : order) {
        if (weight + c.weights[item] > c.max_weight) continue;
        weight += c.weights[item];
        taken.push_back(item);
    }
    return taken;
}

std::int64_t total_value(const knapsack::Challenge& c, const std::vector<std::uint64_t>& items) {
    std::int64_t total = 0;
    for (std::size_t a = 0; a < items.size(); ++a) {
        total += c.values[items[a]];
        for (std::size_t b = a + 1; b < items.size(); ++b)
            total += c.interaction_values.row(items[a])[items[b]];
    }
    return total;
}

struct Case {
    unsigned seed_byte;
    knapsack::Track track;
    const char* hyperparameters;  // "" for none
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << "seed byte " << c.seed_byte << ", " << knapsack::track_to_text(c.track);
}

class GreedyPluginTest : public testing::TestWithParam<Case> {};

TEST_P(GreedyPluginTest, ReportsTheGreedySelectionMetered) {
    const Case& c = GetParam();
    knapsack::Seed seed{};
    seed[0] = static_cast<std::uint8_t>(c.seed_byte);
    knapsack::Challenge challenge = knapsack::generate_instance(seed, c.track);
    std::vector<std::uint64_t> expected = expected_greedy(challenge);
    ASSERT_FALSE(expected.empty());

    nlohmann::json report = solve(knapsack::seed_to_hex(seed), knapsack::track_to_text(c.track),
                                  c.hyperparameters);
    EXPECT_EQ(report["status"], "solved") << report.dump();
    EXPECT_EQ(report["items"].get<std::vector<std::uint64_t>>(), expected);
    EXPECT_EQ(report["value"].get<std::int64_t>(), total_value(challenge, expected));

    // Metered: fuel was charged and signatures were committed.
    EXPECT_GT(report["fuel_consumed"].get<std::int64_t>(), 0);
    ASSERT_TRUE(report["runtime_signature"].is_string());
    // Memory: two lists of num_items indices through the metered allocator. The tool hands
    // over a text of exactly its length, which the plug-in releases before anything else;
    // the high-water mark is the usage just before the second list.
    std::int64_t list_bytes = 8 * static_cast<std::int64_t>(c.track.num_items);
    std::int64_t text_bytes = static_cast<std::int64_t>(std::string(c.hyperparameters).size());
    EXPECT_EQ(report["memory"]["total"].get<std::int64_t>(), 2 * list_bytes);
    EXPECT_EQ(report["memory"]["max"].get<std::int64_t>(), list_bytes - text_bytes);
    EXPECT_EQ(report["memory"]["current"].get<std::int64_t>(), -text_bytes);
}

INSTANTIATE_TEST_SUITE_P(Instances, GreedyPluginTest,
                         testing::Values(Case{7, {12, 25}, ""}, Case{42, {150, 50}, ""},
                                         Case{3, {40, 10}, R"({"ignored": [1, 2]})"}),
                         [](const testing::TestParamInfo<Case>& info) {
                             const Case& c = info.param;
                             return "items" + std::to_string(c.track.num_items) + "_density" +
                                    std::to_string(c.track.density) +
                                    (*c.hyperparameters ? "_with_text" : "");
                         });

// Two observations from the same starting globals differ only if the executed path did; a
// different instance takes a different path.
TEST(GreedyPluginSignature, FollowsTheInstance) {
    knapsack::Seed one{}, two{};
    two[0] = 1;
    auto signature = [](const knapsack::Seed& seed) {
        return solve(knapsack::seed_to_hex(seed), "num_items=30,density=25", "")
            ["runtime_signature"].get<std::string>();
    };
    EXPECT_EQ(signature(one), signature(one));
    EXPECT_NE(signature(one), signature(two));
}

}  // namespace
