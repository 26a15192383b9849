// The sandbox seen from outside: the native solver gives the same results in it as without
// it; a running solve process is confined as its result says; what a child starts dies with
// it, and the child with its parent; a plug-in file swapped under kaz verify is not run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_host/runner.hpp"
#include "kernel.hpp"
#include "process.hpp"

namespace {

namespace knapsack = kaz_challenges::knapsack;
namespace fs = std::filesystem;
using kaz_host::SolveOutcome;
using kaz_host::SolveRequest;

struct Instance {
    knapsack::Track track;
    std::uint8_t seed_byte;
    std::int64_t fuel;
};

TEST(SandboxedSolve, GivesTheSameResultsAsUnconfined) {
    const Instance runs[] = {{{50, 25}, 1, 1'000'000'000'000},
                             {{200, 50}, 2, 1'000'000'000'000},
                             {{300, 10}, 3, 1'000'000'000'000},
                             {{200, 25}, 4, 1'000'000}};  // out of fuel
    for (const Instance& run : runs) {
        knapsack::Seed seed{};
        seed[0] = run.seed_byte;
        knapsack::Challenge challenge = knapsack::generate_instance(seed, run.track);
        SolveRequest confined{PLUGIN, challenge, std::nullopt, run.fuel};
        SolveRequest unconfined = confined;
        unconfined.sandbox.enabled = false;
        SolveOutcome in = kaz_host::run_solve(confined);
        SolveOutcome out = kaz_host::run_solve(unconfined);
        SCOPED_TRACE(knapsack::track_to_text(run.track));
        EXPECT_EQ(in.status, out.status);
        EXPECT_EQ(in.items, out.items);
        EXPECT_EQ(in.before, out.before);
        EXPECT_EQ(in.after, out.after);
        EXPECT_EQ(in.runtime_signature, out.runtime_signature);
        EXPECT_TRUE(in.runtime_signature);
        EXPECT_EQ(in.child_stdout, out.child_stdout);
        EXPECT_EQ(in.plugin_sha256, out.plugin_sha256);
        EXPECT_EQ(in.protections, kaz_hostile_test::expected_protections());
        EXPECT_TRUE(out.protections.empty());
    }
}

std::string contents(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// "Name:\tvalue" of /proc/<pid>/status.
std::string status_field(pid_t pid, const std::string& name) {
    std::istringstream lines(contents("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(name + ":"))
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    return "";
}

// Gone, or a zombie about to be reaped by whoever inherited it.
bool dead(pid_t pid) {
    std::string stat = contents("/proc/" + std::to_string(pid) + "/stat");
    return stat.empty() || stat.substr(stat.rfind(')') + 2, 1) == "Z";
}

template <typename Condition>
bool wait_until(Condition condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The first child of `pid`, once it has one.
pid_t first_child(pid_t pid) {
    std::string path =
        "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    pid_t child = 0;
    wait_until([&] { return std::istringstream(contents(path)) >> child && child > 0; });
    return child;
}

// kaz bench makes its instances in its keepers, outside the confinement; the generator fills a
// matrix of 36 MB (3000 items) with the help of a thread.
TEST(SandboxedSolve, KazBenchGeneratesALargeInstanceInTheWorker) {
    kaz_host_test::Ran ran =
        kaz_host_test::run({KAZ_EXE, "bench", "--track", "num_items=3000,density=25", "--seeds",
                            "1", "--fuel", "1000000"});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    nlohmann::json line = nlohmann::json::parse(ran.out);
    EXPECT_EQ(line["status"], "out_of_fuel") << line["error"];
    EXPECT_EQ(line["sandbox"], nlohmann::json(kaz_hostile_test::expected_protections()));
}

// kaz solve with a plug-in that waits forever, looked at while it waits.
TEST(SandboxedSolve, IsConfinedAsItsResultSays) {
    pid_t kaz = fork();
    if (kaz == 0) {
        freopen("/dev/null", "w", stdout);
        execl(KAZ_EXE, KAZ_EXE, "solve", "--seed", std::string(64, '0').c_str(), "--track",
              "num_items=5,density=25", "--plugin", HOSTILE_LINGER, "--timeout", "120",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    pid_t solve = first_child(kaz);
    ASSERT_GT(solve, 0);
    std::string proc = "/proc/" + std::to_string(solve);
    // The standard three and the report to kaz, once the plug-in is loaded and running; from
    // then on, all that follows holds.
    auto descriptors = [&] {
        std::set<std::string> open;
        for (const fs::directory_entry& entry : fs::directory_iterator(proc + "/fd"))
            open.insert(entry.path().filename().string());
        return open;
    };
    ASSERT_TRUE(wait_until(
        [&] { return descriptors() == std::set<std::string>{"0", "1", "2", "3"}; }));
    // Where the environment was, only zeros.
    EXPECT_EQ(contents(proc + "/environ").find_first_not_of('\0'), std::string::npos);
    EXPECT_EQ(status_field(solve, "Seccomp_filters"), "1");
    EXPECT_EQ(status_field(solve, "Seccomp"), "2");
    EXPECT_EQ(status_field(solve, "NoNewPrivs"), "1");
    // None of the capabilities of a kaz run as root, which could lift its limits.
    for (const char* set : {"CapEff", "CapPrm", "CapAmb"})
        EXPECT_EQ(status_field(solve, set), "0000000000000000") << set;
    EXPECT_EQ(getpgid(solve), solve);

    std::string limits = contents(proc + "/limits");
    for (const char* limit : {"Max core file size", "Max file size"}) {
        std::size_t at = limits.find(limit);
        ASSERT_NE(at, std::string::npos) << limit;
        std::istringstream values(limits.substr(at + std::string(limit).size()));
        std::string soft, hard;
        values >> soft >> hard;
        EXPECT_EQ(soft + " " + hard, "0 0") << limit;
    }
    if (kaz_hostile_test::network_namespace_permitted())
        EXPECT_NE(fs::read_symlink(proc + "/ns/net"), fs::read_symlink("/proc/self/ns/net"));

    // Killed outright, kaz takes the solve process along.
    kill(kaz, SIGKILL);
    waitpid(kaz, nullptr, 0);
    EXPECT_TRUE(wait_until([&] { return dead(solve); }));
}

// kaz verify checks the SHA-256 of each line's plug-in file before it runs any line, then
// runs group after group of lines: a file replaced while an earlier group runs is named for
// the later lines, not run for them.
TEST(SwappedPlugin, IsNamedByVerifyAndNotRun) {
    const std::string dir = kaz_host_test::scratch_path("swapped");
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string plugin = dir + "/libswapped.so", lines = dir + "/lines.jsonl";
    fs::copy_file(HOSTILE_LINGER, plugin);
    // Two groups of lines, the one of less fuel first: it waits out its timeout while the file
    // is replaced.
    std::string made;
    for (auto [fuel, timeout] : {std::pair{"1000", "1"}, std::pair{"2000", "0.2"}}) {
        kaz_host_test::Ran ran =
            kaz_host_test::run({KAZ_EXE, "bench", "--track", "num_items=5,density=25", "--seeds",
                                "1", "--plugin", plugin, "--fuel", fuel, "--timeout", timeout});
        ASSERT_EQ(ran.exit_code, 0) << ran.err;
        made += ran.out;
    }
    std::ofstream(lines) << made;

    const std::string found = dir + "/found.jsonl";
    pid_t kaz = fork();
    if (kaz == 0) {
        freopen(found.c_str(), "w", stdout);
        freopen("/dev/null", "w", stderr);
        execl(KAZ_EXE, KAZ_EXE, "verify", lines.c_str(), "--jobs", "1",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // Once the first group's keeper has a plug-in process, its plug-in file has been read.
    pid_t keeper = first_child(kaz);
    ASSERT_GT(keeper, 0);
    ASSERT_GT(first_child(keeper), 0);
    fs::copy_file(PLUGIN, dir + "/other.so");
    fs::rename(dir + "/other.so", plugin);
    int status = 0;
    ASSERT_EQ(waitpid(kaz, &status, 0), kaz);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    std::vector<nlohmann::json> differences = kaz_host_test::records(contents(found));
    ASSERT_EQ(differences.size(), 1u) << contents(found);
    EXPECT_EQ(differences[0]["line"], 2);
    EXPECT_EQ(differences[0]["field"], "plugin_sha256");
    EXPECT_NE(differences[0]["error"].get<std::string>().find("changed while the lines ran"),
              std::string::npos)
        << differences[0];
    fs::remove_all(dir);
}

}  // namespace
