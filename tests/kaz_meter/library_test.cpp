// The metered plug-in as a host sees it: loaded with dlopen, driven through entry_point and
// its five exported globals. Cases that end the process run in a forked child.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_host/boundary.hpp"
#include "kaz_plugin.h"
#include "recording_host.hpp"

namespace {

struct Globals {
    // read() and start_globals fill these fields by position, so reordering them means changing
    // both.
    std::int64_t fuel;
    std::uint64_t signature;
    std::int64_t current, high_water;
    std::uint64_t total;
    bool operator==(const Globals&) const = default;
};

void PrintTo(const Globals& g, std::ostream* os) {
    *os << "{fuel " << g.fuel << ", signature " << g.signature << ", current " << g.current
        << ", high-water " << g.high_water << ", total " << g.total << "}";
}

// Holds addresses inside the loaded library, so read() and write() act on the plug-in's own
// globals and a write takes effect for its next call.
struct Plugin {
    KazEntryPointFn entry_point = nullptr;
    std::int64_t* fuel = nullptr;
    std::uint64_t* signature = nullptr;
    std::int64_t* current = nullptr;
    std::int64_t* high_water = nullptr;
    std::uint64_t* total = nullptr;

    Globals read() const { return {*fuel, *signature, *current, *high_water, *total}; }
    void write(const Globals& g) const {
        *fuel = g.fuel;
        *signature = g.signature;
        *current = g.current;
        *high_water = g.high_water;
        *total = g.total;
    }
};

template <class T>
T* symbol(void* handle, const char* name) {
    void* p = dlsym(handle, name);
    // A missing symbol is reported without stopping, and the null pointer is still returned.
    if (p == nullptr) ADD_FAILURE() << "plug-in lacks " << name;
    return reinterpret_cast<T*>(p);
}

KazError* accept(void*, const KazSolution*) { return nullptr; }

// A few items with interactions, enough for the solver to search.
struct SmallInstance {
    std::uint32_t weights[4] = {3, 5, 7, 2};
    std::uint32_t values[4] = {10, 20, 30, 5};
    std::int32_t matrix[4][4] = {{0, 4, -2, 1}, {4, 0, 3, 0}, {-2, 3, 0, 6}, {1, 0, 6, 0}};
    KazI32List rows[4];
    KazChallenge challenge{};
    KazSaveSolution save{accept, nullptr};
    SmallInstance() {
        // The rows point into this object's own matrix, and the challenge into its other arrays. A
        // copied instance would still refer to the original's storage, so use it in place.
        for (int i = 0; i < 4; ++i) rows[i] = {matrix[i], 4};
        for (int i = 0; i < 32; ++i) challenge.seed[i] = static_cast<std::uint8_t>(i + 1);
        challenge.weights = {weights, 4};
        challenge.values = {values, 4};
        challenge.interaction_values = {rows, 4};
        challenge.num_items = 4;
        // The four weights add up to 17, so not every item fits and the solver has a choice to
        // make.
        challenge.max_weight = 10;
    }
};

struct ChildOutcome {
    int exit_code;  // -1 when the child did not exit normally
    std::string out;
};

// Runs `body` in a forked child with its standard output captured.
ChildOutcome in_child(const std::function<void()>& body) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {-1, "pipe failed"};
    // Text still buffered here would be duplicated by fork and come out of the child's pipe as
    // well, spoiling the exact comparison of its output.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[1]);
        body();
        // Marks a body that came back normally. Tests that expect the process to end compare the
        // whole output, so this text would make them fail.
        std::printf("[returned]");
        std::fflush(stdout);
        // Leaves without running exit handlers or static destructors, which belong to the parent's
        // test run.
        _exit(0);
    }
    // The parent must drop its own write end, or the read loop would never see end of file after
    // the child exits.
    close(pipe_fds[1]);
    std::string out;
    char buffer[256];
    // The pipe is drained before waiting. Waiting first could hang both processes if the child
    // filled the pipe and blocked on a write.
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string signature_line(std::uint64_t s) { return "\nRuntime signature: " + std::to_string(s) + "\n"; }

class MeteredLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // RTLD_NOW makes an unresolved function fail here instead of in the middle of a solve, and
        // RTLD_LOCAL keeps the plug-in's symbols out of the scope used to resolve other libraries.
        void* handle = dlopen(KAZ_METERED_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        plugin.entry_point = reinterpret_cast<KazEntryPointFn>(dlsym(handle, KAZ_ENTRY_POINT_SYMBOL));
        plugin.fuel = symbol<std::int64_t>(handle, KAZ_FUEL_REMAINING_SYMBOL);
        plugin.signature = symbol<std::uint64_t>(handle, KAZ_RUNTIME_SIGNATURE_SYMBOL);
        plugin.current = symbol<std::int64_t>(handle, KAZ_CURR_MEMORY_SYMBOL);
        plugin.high_water = symbol<std::int64_t>(handle, KAZ_MAX_MEMORY_SYMBOL);
        plugin.total = symbol<std::uint64_t>(handle, KAZ_TOTAL_MEMORY_SYMBOL);
        // Taken before any test writes to the globals, so it shows the state that loading alone
        // leaves behind.
        at_load = plugin.read();
    }

    KazError* solve(KazOwnedText* text = nullptr) {
        return plugin.entry_point(&instance.challenge, &instance.save, text);
    }

    // The globals after one solve from `start`.
    Globals after_solve(const Globals& start) {
        plugin.write(start);
        EXPECT_EQ(solve(), nullptr);
        return plugin.read();
    }

    static constexpr Globals start_globals{1'000'000'000, 0x5eed, 0, 0, 0};
    static Plugin plugin;
    static Globals at_load;
    SmallInstance instance;
};
Plugin MeteredLibrary::plugin;
Globals MeteredLibrary::at_load;

TEST_F(MeteredLibrary, LoadingRunsNoMeteredCode) {
    EXPECT_EQ(at_load.fuel, 10000);
    EXPECT_EQ(at_load.current, 0);
    EXPECT_EQ(at_load.high_water, 0);
    EXPECT_EQ(at_load.total, 0u);
}

TEST_F(MeteredLibrary, SameCallFromSameGlobalsGivesSameCounters) {
    Globals first = after_solve(start_globals);
    EXPECT_LT(first.fuel, start_globals.fuel);
    EXPECT_NE(first.signature, start_globals.signature);
    EXPECT_EQ(first.current, 0);
    // after_solve writes all five globals first, so the second run does not inherit the counters
    // of the first.
    EXPECT_EQ(after_solve(start_globals), first);
}

TEST_F(MeteredLibrary, BudgetReachingExactlyZeroGoesOnAndTheNextChargedCommitEnds) {
    Globals measured = after_solve(start_globals);
    Globals exact = start_globals;
    // The difference is what one solve spends. If it left 999,999,700 of the 1,000,000,000, the
    // budget here would be 300 and the first solve in the child would end on exactly 0.
    exact.fuel = start_globals.fuel - measured.fuel;
    ChildOutcome child = in_child([&] {
        plugin.write(exact);
        solve();
        std::printf("left %lld", static_cast<long long>(*plugin.fuel));
        solve();
    });
    EXPECT_EQ(child.exit_code, KAZ_OUT_OF_FUEL_EXIT_CODE);
    // The printed signature leaves out what the exhausting thread had pending.
    EXPECT_EQ(child.out, "left 0" + signature_line(measured.signature));
}

TEST_F(MeteredLibrary, BudgetAtOrBelowZeroEndsAtTheFirstChargedCommit) {
    for (std::int64_t budget : {0LL, -1LL, -1'000'000LL}) {
        Globals start = start_globals;
        start.fuel = budget;
        ChildOutcome child = in_child([&] {
            plugin.write(start);
            solve();
        });
        EXPECT_EQ(child.exit_code, KAZ_OUT_OF_FUEL_EXIT_CODE) << budget;
        // The signature is still the starting value, since the process ends before anything is
        // folded into the global.
        EXPECT_EQ(child.out, signature_line(start.signature)) << budget;
    }
}

TEST_F(MeteredLibrary, UsageReturnsToItsStartLessTheReleasedHostTextAfterNormalAndPanickingCalls) {
    std::size_t host_blocks = kaz_test::live_host_blocks();
    Globals start = start_globals;
    // A nonzero start shows that the call changes usage relative to what it finds and does not
    // reset it.
    start.current = 1000;
    plugin.write(start);

    KazOwnedText valid = kaz_test::owned_text("{}", 2, 16);
    ASSERT_EQ(solve(&valid), nullptr);
    // The text is 2 bytes long with a capacity of 16, and the capacity is what comes off the
    // count. The solve's own allocations cancel out.
    EXPECT_EQ(*plugin.current, 1000 - 16);

    // The unclosed brace makes the call return an error, yet the 8-byte text is still released by
    // the plug-in.
    KazOwnedText malformed = kaz_test::owned_text("{", 1, 8);
    KazError* panic = solve(&malformed);
    ASSERT_NE(panic, nullptr);
    // The error value was allocated through the metered front end and now belongs to the host.
    std::uint64_t error_size = kaz_error_size(panic->len);
    // Usage carries on from the first call: 1000 - 16 - 8 gives 976, plus the error block that is
    // still allocated.
    EXPECT_EQ(*plugin.current, static_cast<std::int64_t>(1000 - 16 - 8 + error_size));
    // The host frees the error with the size and alignment of its allocation, which brings the
    // live block count back to where the test began.
    kaz_host_dealloc(panic, error_size, KAZ_ERROR_ALIGN);
    EXPECT_EQ(kaz_test::live_host_blocks(), host_blocks);
}

// The solver's search on generated instances: what it executes depends on the instance, and
// nothing else.
TEST_F(MeteredLibrary, SignatureFollowsTheInstanceAndRepeatsForTheSameOne) {
    namespace knapsack = kaz_challenges::knapsack;
    auto solve_generated = [&](std::uint8_t seed_byte) {
        knapsack::Seed seed{};
        seed[0] = seed_byte;
        knapsack::Challenge challenge = knapsack::generate_instance(seed, knapsack::Track{60, 25});
        kaz_host::ChallengeView view(challenge);
        kaz_host::SolutionCollector collector;
        KazSaveSolution save = collector.callback();
        // Resetting before each solve means the results differ only through the generated
        // instance, not through the order of the runs.
        plugin.write(start_globals);
        EXPECT_EQ(plugin.entry_point(&view.get(), &save, nullptr), nullptr);
        EXPECT_TRUE(collector.items().has_value());
        return plugin.read();
    };
    Globals first = solve_generated(1);
    EXPECT_EQ(first.current, 0);
    EXPECT_GT(first.high_water, 0);
    EXPECT_EQ(solve_generated(1), first);
    Globals other = solve_generated(2);
    EXPECT_NE(other.signature, first.signature);
    EXPECT_NE(other.fuel, first.fuel);
}

}  // namespace
