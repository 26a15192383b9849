// A host process that exports globals of the same names as a plug-in's metering globals: the
// plug-in must still count into its own (it is linked -Bsymbolic), never into the host's.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_host/boundary.hpp"
#include "kaz_host/plugin.hpp"

namespace {
// The same amount is the host's exported value and the fuel handed to the plug-in, so set_fuel
// leaves the number at 10^12 wherever it lands; it takes the metering during solve to tell the two
// apart.
constexpr std::int64_t host_fuel = 1'000'000'000'000;
constexpr std::uint64_t host_signature = 0x1234;
constexpr std::int64_t host_memory = 7;
}  // namespace

// Exported by this executable (ENABLE_EXPORTS).
extern "C" {
// Default visibility puts these names in the executable's dynamic symbol table, where a plug-in
// that resolved its own globals by name would bind to them. Hidden, they could not clash and the
// test would prove nothing.
__attribute__((visibility("default"))) std::int64_t __fuel_remaining = host_fuel;
__attribute__((visibility("default"))) std::uint64_t __runtime_signature = host_signature;
__attribute__((visibility("default"))) std::int64_t __curr_memory_usage = host_memory;
__attribute__((visibility("default"))) std::int64_t __max_memory_usage = host_memory;
__attribute__((visibility("default"))) std::uint64_t __total_memory_usage = host_memory;
}

namespace {

namespace knapsack = kaz_challenges::knapsack;

struct Built {
    const char* name;
    const char* path;
};

// googletest finds this by argument-dependent lookup, so it has to share Built's namespace; a
// failing case then prints its plug-in path.
void PrintTo(const Built& built, std::ostream* os) { *os << built.path; }

class OwnGlobalsTest : public testing::TestWithParam<Built> {};

TEST_P(OwnGlobalsTest, PluginMetersIntoItsOwnGlobals) {
    kaz_host::Plugin plugin = kaz_host::Plugin::load(GetParam().path);
    plugin.set_fuel(host_fuel);
    kaz_host::MeterReading before = plugin.read_meters();

    knapsack::Challenge challenge = knapsack::generate_instance(knapsack::Seed{}, {30, 25});
    kaz_host::ChallengeView view(challenge);
    kaz_host::SolutionCollector collector;
    KazSaveSolution callback = collector.callback();
    kaz_host::OwnedError error = plugin.solve(view.get(), callback, nullptr);
    ASSERT_EQ(error, nullptr);
    ASSERT_TRUE(collector.items().has_value());

    kaz_host::MeterReading after = plugin.read_meters();
    // These show that the run was metered at all; without them the host checks below would also
    // pass for a plug-in that counts nothing.
    EXPECT_LT(after.fuel_remaining, before.fuel_remaining);
    EXPECT_NE(after.runtime_signature, before.runtime_signature);
    EXPECT_GT(after.total_memory_usage, before.total_memory_usage);

    EXPECT_EQ(__fuel_remaining, host_fuel);
    EXPECT_EQ(__runtime_signature, host_signature);
    EXPECT_EQ(__curr_memory_usage, host_memory);
    EXPECT_EQ(__max_memory_usage, host_memory);
    EXPECT_EQ(__total_memory_usage, static_cast<std::uint64_t>(host_memory));
}

INSTANTIATE_TEST_SUITE_P(Plugins, OwnGlobalsTest,
                         testing::Values(Built{"greedy", GREEDY_PLUGIN},
                                         Built{"native_knapsack", NATIVE_PLUGIN}),
                         [](const testing::TestParamInfo<Built>& info) {
                             // A test name takes letters, digits and underscores, so the name is
                             // used and not the path.
                             return std::string(info.param.name);
                         });

}  // namespace
