// The metered plug-in called from several threads at once, as kaz_plugin.h allows: each call
// finds what it finds alone, and the memory counters add up as for the calls made one by one.
// Fuel and signature are not compared: the high-water step of every allocation branches on
// the shared counters, which the other threads move.
#include <gtest/gtest.h>

#include <barrier>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_host/boundary.hpp"
#include "kaz_host/plugin.hpp"

namespace {

namespace knapsack = kaz_challenges::knapsack;

// What one or more calls changed in the memory counters.
struct MemoryChange {
    std::int64_t current = 0;
    std::uint64_t total = 0;
    bool operator==(const MemoryChange&) const = default;
};

void PrintTo(const MemoryChange& c, std::ostream* os) {
    *os << "{current " << c.current << ", total " << c.total << "}";
}

MemoryChange between(const kaz_host::MeterReading& before, const kaz_host::MeterReading& after) {
    return {after.curr_memory_usage - before.curr_memory_usage,
            after.total_memory_usage - before.total_memory_usage};
}

struct Solve {
    knapsack::Challenge challenge;
    kaz_host::ChallengeView view{challenge};

    explicit Solve(std::uint8_t seed_byte) : challenge(generate(seed_byte)) {}

    static knapsack::Challenge generate(std::uint8_t seed_byte) {
        knapsack::Seed seed{};
        seed[0] = seed_byte;
        return knapsack::generate_instance(seed, knapsack::Track{100, 25});
    }

    std::optional<std::vector<std::uint64_t>> run(const kaz_host::Plugin& plugin) const {
        kaz_host::SolutionCollector collector;
        KazSaveSolution save = collector.callback();
        EXPECT_EQ(plugin.solve(view.get(), save, nullptr), nullptr);
        return collector.items();
    }
};

TEST(ConcurrentCalls, FindWhatEachFindsAloneAndAddUpTheirMemory) {
    kaz_host::Plugin plugin = kaz_host::Plugin::load(KAZ_METERED_PLUGIN);
    plugin.set_fuel(1'000'000'000'000);
    const std::vector<std::uint8_t> seeds = {1, 2, 3, 4};
    std::vector<std::unique_ptr<Solve>> solves;
    for (std::uint8_t seed : seeds) solves.push_back(std::make_unique<Solve>(seed));

    std::vector<std::optional<std::vector<std::uint64_t>>> alone;
    MemoryChange one_by_one;
    for (const auto& solve : solves) {
        kaz_host::MeterReading before = plugin.read_meters();
        alone.push_back(solve->run(plugin));
        ASSERT_TRUE(alone.back().has_value());
        MemoryChange c = between(before, plugin.read_meters());
        one_by_one.current += c.current;
        one_by_one.total += c.total;
    }

    constexpr int rounds = 3;
    std::vector<std::vector<std::optional<std::vector<std::uint64_t>>>> found(solves.size());
    std::barrier start(static_cast<std::ptrdiff_t>(solves.size()));
    kaz_host::MeterReading before = plugin.read_meters();
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < solves.size(); ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                for (int round = 0; round < rounds; ++round)
                    found[i].push_back(solves[i]->run(plugin));
            });
    }
    kaz_host::MeterReading after = plugin.read_meters();

    for (std::size_t i = 0; i < solves.size(); ++i)
        for (const auto& items : found[i]) EXPECT_EQ(items, alone[i]) << "seed " << int(seeds[i]);
    EXPECT_EQ(between(before, after),
              (MemoryChange{rounds * one_by_one.current, rounds * one_by_one.total}));
    EXPECT_LT(after.fuel_remaining, before.fuel_remaining);
}

}  // namespace
