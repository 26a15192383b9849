// Plug-ins that crash, abort, spin, chatter on standard output, end the process themselves or
// run out of memory: each becomes a result, through run_solve and through `kaz solve`, and
// none of them harms the process that ran it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_host/host_allocator.hpp"
#include "kaz_host/runner.hpp"
#include "kaz_plugin.h"
#include "process.hpp"

namespace {

namespace knapsack = kaz_challenges::knapsack;
using kaz_host::SolveOutcome;
using kaz_host::SolveRequest;
using kaz_host::SolveStatus;
using nlohmann::json;

constexpr std::int64_t ample_fuel = 1'000'000'000'000;
const std::string seed_hex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string track = "num_items=40,density=25";

knapsack::Challenge challenge() {
    return knapsack::generate_instance(*knapsack::seed_from_hex(seed_hex), knapsack::Track{40, 25});
}

// What the chatter plug-in writes, piece by piece, and the same with its one byte that is
// not UTF-8 (0xff) replaced by U+FFFD.
const std::string chatter_output = std::string("{\"status\": \"forged\"}\n") +
                                   "raw \xff line\n" + "buffered, no line feed";
const std::string chatter_text = std::string("{\"status\": \"forged\"}\n") +
                                 "raw \xEF\xBF\xBD line\n" + "buffered, no line feed";

// One misbehaving run: the plug-in, its hyperparameter text, the limits, and what the host
// must make of it.
struct Fault {
    const char* name;
    const char* plugin;
    std::optional<std::string> text;
    std::optional<double> timeout_seconds;
    std::optional<std::uint64_t> memory_limit_bytes;
    SolveStatus status;
    std::string error;  // the whole message when exact, else a part of it
    bool exact_error;
};
void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

const std::string oom_code = std::to_string(kaz_host::out_of_memory_exit_code);

const Fault faults[] = {
    {"segfault", FAULTY_SEGFAULT, {}, {}, {}, SolveStatus::crashed,
     "the solve process was killed by signal 11 (SIGSEGV: Segmentation fault)", true},
    {"abort", FAULTY_ABORT, {}, {}, {}, SolveStatus::crashed,
     "the solve process was killed by signal 6 (SIGABRT: Aborted)", true},
    {"spin", FAULTY_SPIN, {}, 0.2, {}, SolveStatus::timeout,
     "the plug-in was still running when the timeout of 0.2 seconds ran out, and was killed",
     true},
    {"flood", FAULTY_FLOOD, {}, 0.2, {}, SolveStatus::timeout, "timeout of 0.2 seconds", false},
    {"exit_0", FAULTY_EXIT, "0", {}, {}, SolveStatus::crashed,
     "the plug-in ended the process with exit code 0", true},
    {"exit_5", FAULTY_EXIT, "5", {}, {}, SolveStatus::crashed,
     "the plug-in ended the process with exit code 5", true},
    // Without the signature line, 87 is not fuel exhaustion.
    {"exit_87", FAULTY_EXIT, "87", {}, {}, SolveStatus::crashed,
     "the plug-in ended the process with exit code 87, but its standard output does not end "
     "in the runtime signature line",
     true},
    // Without the host's record of a refused request, neither is the out-of-memory code.
    {"exit_oom_code", FAULTY_EXIT, oom_code, {}, {}, SolveStatus::crashed,
     "the plug-in ended the process with exit code " + oom_code, true},
    // 4096 and 8192 bytes fit in 10000, a third block does not.
    {"hog", FAULTY_HOG, "4096", {}, 10000, SolveStatus::out_of_memory,
     "the plug-in's request for 4096 bytes (alignment 8) while holding 8192 bytes was refused: "
     "the memory limit is 10000 bytes",
     true},
    // The text's storage is handed to the plug-in, so it counts against the limit.
    {"text_over_limit", PLUGIN, "{ }", {}, 2, SolveStatus::out_of_memory,
     "the plug-in's request for 3 bytes (alignment 1) while holding 0 bytes was refused: the "
     "memory limit is 2 bytes",
     true},
    // The real solver's first lists do not fit in 1000 bytes.
    {"solver_over_limit", PLUGIN, {}, {}, 1000, SolveStatus::out_of_memory,
     "was refused: the memory limit is 1000 bytes", false},
};

void expect_error(const std::string& error, const Fault& fault) {
    if (fault.exact_error)
        EXPECT_EQ(error, fault.error);
    else
        EXPECT_NE(error.find(fault.error), std::string::npos) << error;
}

// kaz solve's exit status for each outcome of these plug-ins.
int exit_code_of(SolveStatus status) {
    switch (status) {
        case SolveStatus::crashed: return 4;
        case SolveStatus::timeout: return 5;
        case SolveStatus::out_of_memory: return 6;
        default: return -1;
    }
}

class FaultyPlugin : public testing::TestWithParam<Fault> {};

TEST_P(FaultyPlugin, IsReportedThroughRunSolve) {
    const Fault& fault = GetParam();
    knapsack::Challenge instance = challenge();
    SolveOutcome outcome = kaz_host::run_solve(SolveRequest{fault.plugin, instance, fault.text,
                                                            ample_fuel, fault.timeout_seconds,
                                                            fault.memory_limit_bytes});
    EXPECT_EQ(outcome.status, fault.status) << outcome.error;
    expect_error(outcome.error, fault);
    EXPECT_FALSE(outcome.items);
    EXPECT_FALSE(outcome.after);
    EXPECT_FALSE(outcome.runtime_signature);
}

TEST_P(FaultyPlugin, IsReportedThroughKazSolve) {
    const Fault& fault = GetParam();
    std::vector<std::string> args = {KAZ_EXE, "solve",    "--seed",  seed_hex,
                                     "--track", track,    "--plugin", fault.plugin};
    if (fault.text) args.insert(args.end(), {"--hyperparameters", *fault.text});
    if (fault.timeout_seconds)
        args.insert(args.end(), {"--timeout", std::to_string(*fault.timeout_seconds)});
    if (fault.memory_limit_bytes)
        args.insert(args.end(), {"--memory-limit", std::to_string(*fault.memory_limit_bytes)});
    kaz_host_test::Ran ran = kaz_host_test::run(args);

    EXPECT_EQ(ran.exit_code, exit_code_of(fault.status)) << ran.err;
    // Exactly one line, all of it kaz's own record.
    ASSERT_EQ(std::count(ran.out.begin(), ran.out.end(), '\n'), 1) << ran.out;
    json result = json::parse(ran.out);
    EXPECT_EQ(result["status"], kaz_host::status_name(fault.status));
    expect_error(result["error"].get<std::string>(), fault);
    EXPECT_EQ(result["items"], nullptr);
    EXPECT_EQ(result["fuel_consumed"], nullptr);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultyPlugin, testing::ValuesIn(faults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FaultyPluginOutput, StdoutIsKeptApartAndReported) {
    knapsack::Challenge instance = challenge();
    SolveOutcome outcome =
        kaz_host::run_solve(SolveRequest{FAULTY_CHATTER, instance, std::nullopt, ample_fuel});
    EXPECT_EQ(outcome.status, SolveStatus::solved) << outcome.error;
    EXPECT_EQ(outcome.items, std::vector<std::uint64_t>{0});
    EXPECT_EQ(outcome.child_stdout, chatter_text);
    EXPECT_EQ(outcome.child_stdout_bytes, chatter_output.size());

    kaz_host_test::Ran ran = kaz_host_test::run(
        {KAZ_EXE, "solve", "--seed", seed_hex, "--track", track, "--plugin", FAULTY_CHATTER});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    ASSERT_EQ(std::count(ran.out.begin(), ran.out.end(), '\n'), 1) << ran.out;
    json result = json::parse(ran.out);
    EXPECT_EQ(result["status"], "solved");
    EXPECT_EQ(result["items"], json::array({0}));
    EXPECT_EQ(result["plugin_stdout"],
              (json{{"bytes", chatter_output.size()}, {"text", chatter_text}}));
}

TEST(FaultyPluginHelp, ACrashingHelpIsReportedNotFatal) {
    kaz_host_test::Ran ran = kaz_host_test::run({KAZ_EXE, "help", "--plugin", FAULTY_SEGFAULT});
    EXPECT_EQ(ran.exit_code, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "kaz: the plug-in's help was killed by signal 11 (SIGSEGV: Segmentation "
                       "fault)\n");
    kaz_host_test::Ran good = kaz_host_test::run({KAZ_EXE, "help", "--plugin", FAULTY_ABORT});
    EXPECT_EQ(good.exit_code, 0) << good.err;
    EXPECT_EQ(good.out, "A faulty plug-in.\n");
}

// Output without end is cut to its start, and a steady stream of it does not put off the
// deadline.
TEST(FaultyPluginOutput, EndlessStdoutIsCutShort) {
    knapsack::Challenge instance = challenge();
    SolveOutcome outcome = kaz_host::run_solve(
        SolveRequest{FAULTY_FLOOD, instance, std::nullopt, ample_fuel, 0.2});
    EXPECT_EQ(outcome.status, SolveStatus::timeout);
    const std::string line = "flood flood flood flood flood flood flood flood flood flood\n";
    ASSERT_EQ(outcome.child_stdout.size(), kaz_host::kept_stdout_bytes);
    EXPECT_EQ(outcome.child_stdout.substr(0, line.size()), line);
    EXPECT_GT(outcome.child_stdout_bytes, kaz_host::kept_stdout_bytes);
}

// What a batch does: solve after solve in one process, whatever each plug-in does. The good
// solve gives the same result after all of them as before, and the limits of the children
// never reached this process.
TEST(FaultyPluginBatch, OneProcessSurvivesThemAll) {
    knapsack::Challenge instance = challenge();
    SolveRequest good{PLUGIN, instance, std::nullopt, ample_fuel, 30.0, 1u << 30};
    SolveOutcome first = kaz_host::run_solve(good);
    ASSERT_EQ(first.status, SolveStatus::solved) << first.error;

    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        SolveOutcome outcome = kaz_host::run_solve(
            SolveRequest{fault.plugin, instance, fault.text, ample_fuel, fault.timeout_seconds,
                         fault.memory_limit_bytes});
        EXPECT_EQ(outcome.status, fault.status) << outcome.error;
        SolveOutcome again = kaz_host::run_solve(good);
        EXPECT_EQ(again.status, SolveStatus::solved) << again.error;
        EXPECT_EQ(again.items, first.items);
        EXPECT_EQ(again.after, first.after);
    }

    EXPECT_FALSE(kaz_host::plugin_memory().limit);
    void* block = kaz_host_alloc(1u << 20, 8);
    EXPECT_NE(block, nullptr);
    kaz_host_dealloc(block, 1u << 20, 8);
}

// The timeout is in seconds: a solve that needs a third of one finishes inside two, and one
// that would take five is stopped at the deadline, not long after it.
TEST(FaultyPluginTimeout, IsInSecondsAndStopsNearTheDeadline) {
    knapsack::Challenge instance = challenge();
    SolveOutcome slow = kaz_host::run_solve(
        SolveRequest{FAULTY_NAP, instance, std::string("300"), ample_fuel, 2.0});
    EXPECT_EQ(slow.status, SolveStatus::solved) << slow.error;

    auto start = std::chrono::steady_clock::now();
    SolveOutcome stuck = kaz_host::run_solve(
        SolveRequest{FAULTY_NAP, instance, std::string("5000"), ample_fuel, 0.5});
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(stuck.status, SolveStatus::timeout) << stuck.error;
    EXPECT_GE(seconds, 0.5);
    EXPECT_LT(seconds, 3.0);
}

// A selection the evaluator refuses is the plug-in's error, whatever it says of itself.
TEST(FaultyPluginSolution, AnInvalidSelectionIsReported) {
    kaz_host_test::Ran ran = kaz_host_test::run(
        {KAZ_EXE, "solve", "--seed", seed_hex, "--track", track, "--plugin", FAULTY_INVALID});
    EXPECT_EQ(ran.exit_code, 1) << ran.err;
    json result = json::parse(ran.out);
    EXPECT_EQ(result["status"], "solved");
    EXPECT_EQ(result["items"], json::array({40}));
    EXPECT_EQ(result["value"], nullptr);
    EXPECT_EQ(result["error"], "the reported solution is invalid: Item (40) is out of bounds");
}

TEST(FaultyPluginRequest, TimeoutMustBePositiveAndFinite) {
    knapsack::Challenge instance = challenge();
    for (double seconds : {0.0, -1.0, 2e9, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(seconds);
        EXPECT_THROW(kaz_host::run_solve(
                         SolveRequest{PLUGIN, instance, std::nullopt, ample_fuel, seconds}),
                     std::invalid_argument);
    }
}

}  // namespace
