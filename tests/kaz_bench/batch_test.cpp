/*
 * Checks how a batch derives seeds and shard indices, and how run_batch and run_solve_batch run
 * jobs in worker processes and hand the results to a listener in the calling process. The tests
 * pass a job or an instance source together with a Recorder, then compare what it collected with
 * the expected order, status or process ids. A job runs in another process, so what it learns
 * comes back only in its returned line or through a scratch file, not through captured variables.
 * Tests that use a scratch file remove it first, because jobs append to it and count what is
 * already there.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_host/batch.hpp"
#include "kaz_host/runner.hpp"
#include "process.hpp"

namespace {

namespace knapsack = kaz_challenges::knapsack;
using kaz_host::BatchError;
using kaz_host::run_batch;

// Pads on the right, so the digits given are the lowest bytes of a little-endian number: "0001" is
// 256. Takes at most 64 digits, all of them hex, since the result of the parse is dereferenced
// unchecked.
knapsack::Seed hex(const std::string& digits) {
    return *knapsack::seed_from_hex(digits + std::string(64 - digits.size(), '0'));
}

struct SeedCase {
    std::string first;
    std::uint64_t index;
    std::string expected;
};

TEST(BatchSeed, IsTheFirstSeedPlusTheIndexLittleEndian) {
    const std::string ones(64, 'f');
    // The seventh case carries across the 64-bit boundary: the low eight bytes hold 2, and adding
    // 2^64 - 2 makes them zero with a carry. That turns the ninth byte from ff to 00 and carries
    // again, leaving 01 in the tenth.
    const std::vector<SeedCase> cases{
        {"", 0, ""},
        {"", 1, "01"},
        {"", 256, "0001"},
        {"ff", 1, "0001"},
        {"ffffffffffffffff", 1, "0000000000000000" "01"},
        {"", 0xffffffffffffffffull, "ffffffffffffffff"},
        {"0200000000000000ff", 0xfffffffffffffffeull, "0000000000000000" "00" "01"},
        {ones, 1, ""},  // wraps at 2^256
    };
    for (const SeedCase& c : cases)
        EXPECT_EQ(knapsack::batch_seed(hex(c.first), c.index), hex(c.expected))
            << c.first << " + " << c.index;
}

// Keeps what the batch hands over.
struct Recorder : kaz_host::BatchListener {
    // Grows in step with lines, so indices[i] is the index that lines[i] belongs to.
    std::vector<std::uint64_t> indices;
    std::vector<std::string> lines;
    std::size_t last_finished = 0;
    // Starts as an empty function so that result can call it unconditionally; a test may replace
    // it to act in the middle of a batch.
    std::function<void()> on_result = [] {};
    void result(std::uint64_t index, std::string_view line) override {
        indices.push_back(index);
        lines.emplace_back(line);
        // Comes after both pushes, so a hook that stops the batch still finds the current result
        // recorded.
        on_result();
    }
    void progress(std::size_t finished, std::size_t) override { last_finished = finished; }
};

TEST(BatchIndices, AreTheShardsIndicesBelowTheTotal) {
    struct Case {
        std::uint64_t total, shard, count;
        std::vector<std::uint64_t> expected;
    };
    // Shard 1 of 3 over 10 starts at 1 and steps by 3, giving 1, 4, 7; the next, 10, is not below
    // the total. Shard 2 of 3 over 2 would start at 2, already past the end, so it is empty.
    const std::vector<Case> cases{
        {5, 0, 1, {0, 1, 2, 3, 4}}, {10, 1, 3, {1, 4, 7}}, {10, 0, 3, {0, 3, 6, 9}},
        {2, 2, 3, {}},              {0, 0, 1, {}},
    };
    for (const Case& c : cases) {
        kaz_host::BatchIndices indices{c.total, {c.shard, c.count}};
        std::vector<std::uint64_t> listed;
        for (std::uint64_t p = 0; p < indices.size(); ++p) listed.push_back(indices.at(p));
        EXPECT_EQ(listed, c.expected) << c.total << " " << c.shard << "/" << c.count;
    }
}

TEST(RunBatch, HandsOverEveryResultInIndexOrderFromWorkerProcesses) {
    // Later jobs finish first, so order comes from the batch, not from the workers.
    const kaz_host::BatchIndices indices{10, {1, 2}};
    const std::vector<std::uint64_t> expected{1, 3, 5, 7, 9};
    Recorder recorder;
    kaz_host::BatchRun run = run_batch(
        indices, 3,
        [](std::uint64_t index) {
            // Index 1 sleeps 45 ms and index 9 only 5 ms. Of the first three jobs, 1, 3 and 5, the
            // last one is therefore ready first and has to wait for the others.
            std::this_thread::sleep_for(std::chrono::milliseconds(5 * (10 - index)));
            return std::to_string(index) + " " + std::to_string(getpid());
        },
        recorder);
    EXPECT_FALSE(run.interrupted);
    EXPECT_EQ(run.finished, 5u);
    EXPECT_EQ(recorder.last_finished, 5u);
    // Stops the test on a mismatch, because the loop below reads lines by the positions of
    // expected.
    ASSERT_EQ(recorder.indices, expected);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(recorder.lines[i].substr(0, recorder.lines[i].find(' ')),
                  std::to_string(expected[i]));
        EXPECT_NE(recorder.lines[i].substr(recorder.lines[i].find(' ') + 1),
                  std::to_string(getpid()));
    }
}

TEST(RunBatch, AJobThatCannotRunStopsTheBatchWithItsReason) {
    struct Case {
        const char* name;
        kaz_host::BatchJob job;
        const char* message_part;
    };
    // The run below uses shard 4 of 5 over 5 indices, which holds index 4 alone. The exiting job
    // therefore ends with 3 + 4 = 7, the code its message must name.
    const std::vector<Case> cases{
        {"throws", [](std::uint64_t) -> std::string { throw std::runtime_error("no plug-in"); },
         "no plug-in"},
        {"exits", [](std::uint64_t index) -> std::string { _exit(3 + index); },
         "job 4 exited with code 7"},
        {"killed", [](std::uint64_t) -> std::string { raise(SIGKILL); return ""; },
         "killed by signal 9"},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        try {
            run_batch(kaz_host::BatchIndices{5, {4, 5}}, 2, c.job, recorder);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const BatchError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

// A file that does not exist yet gives an empty list, so callers can poll before anything has been
// written. It also serves for job indices, not just process ids.
std::vector<pid_t> read_numbers(const std::string& path) {
    std::ifstream file(path);
    std::vector<pid_t> pids;
    for (pid_t pid; file >> pid;) pids.push_back(pid);
    return pids;
}

// Every instance is solved in a plug-in process of its own, whatever became of the one before
// (by_seed_plugin.c): each line tells the status and the process id, which the plug-in writes
// to standard error when its text says "pid".
TEST(RunSolveBatch, SolvesEveryInstanceInAFreshPluginProcess) {
    // Expected status by index modulo 8. With 18 instances the pattern runs twice and two more, so
    // solves also follow each kind of failure.
    const char* statuses[8] = {"solved",  "solved", "crashed", "out_of_fuel",
                               "timeout", "solved", "solved",  "out_of_memory"};
    struct Source : kaz_host::InstanceSource {
        // Holds the instance that the returned reference points to; the next call to instance
        // overwrites it.
        knapsack::Challenge current;
        const knapsack::Challenge& instance(std::uint64_t index,
                                            nlohmann::ordered_json& identity) override {
            identity = {{"index", index}};
            current = knapsack::generate_instance(knapsack::batch_seed({}, index), {3, 50});
            return current;
        }
    } source;
    kaz_host::SolveSettings settings{BY_SEED_PLUGIN, "pid", 1'000'000, 0.3, std::nullopt};
    // Puts one space between the status and the first line of standard error. The checks below
    // split at the first space, which works because the expected status names contain none.
    kaz_host::ResultFormatter format = [](const kaz_host::InstanceResult& r) {
        const std::string& err = r.outcome->child_stderr;
        return std::string(kaz_host::status_name(r.outcome->status)) + " " +
               err.substr(0, err.find('\n'));
    };
    Recorder recorder;
    const std::uint64_t count = 18;
    kaz_host::BatchRun run =
        kaz_host::run_solve_batch({count, {}}, 1, settings, source, format, recorder);
    EXPECT_EQ(run.finished, count);
    ASSERT_EQ(recorder.lines.size(), count);
    std::set<std::string> processes;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string& line = recorder.lines[i];
        EXPECT_EQ(line.substr(0, line.find(' ')), statuses[i % 8]) << i;
        // The insertion fails if the process id was seen before, which would mean two instances
        // shared a plug-in process.
        EXPECT_TRUE(processes.insert(line.substr(line.find(' '))).second) << line;
    }
}

// Asked for more workers than the system lets this user start, the batch runs as many as it
// can and every job still. In a child of the test that becomes another user, with room for
// three processes besides itself.
TEST(RunBatch, StartsTheWorkersTheSystemAllowsAndRunsEveryJob) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    // Giving up root cannot be undone, so it happens in a child, which must leave by _exit rather
    // than return into the test runner.
    pid_t child = fork();
    if (child == 0) {
        // The limit counts all processes of the user, this child included, so 4 leaves room for
        // three workers. It needs a user id that nothing else runs under, or other processes would
        // use up the room.
        rlimit processes{4, 4};
        const unsigned uid = kaz_host_test::unshared_uid();
        // The order matters: once setuid has given up root, the group can no longer be changed.
        // The limit binds only because the process is no longer root, which is exempt from it.
        if (setgid(uid) != 0 || setuid(uid) != 0 || setrlimit(RLIMIT_NPROC, &processes) != 0)
            _exit(2);
        Recorder recorder;
        kaz_host::BatchRun run = run_batch(
            kaz_host::BatchIndices{20, {}}, 10,
            [](std::uint64_t index) { return std::to_string(index); }, recorder);
        std::string lines;
        for (const std::string& line : recorder.lines) lines += line + ",";
        std::string text = std::to_string(run.workers_refused) + " " + std::to_string(run.jobs) +
                           " " + lines;
        if (write(report[1], text.data(), text.size()) < 0) _exit(3);
        _exit(0);
    }
    // The parent must close its own write end, or the read loop would never see the end of the
    // pipe.
    close(report[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Exit code 2 means the change of user or the limit failed, 3 that the report could not be
    // written.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string expected_lines;
    for (int i = 0; i < 20; ++i) expected_lines += std::to_string(i) + ",";
    EXPECT_EQ(text, "1 3 " + expected_lines);
}

// While the first job hangs, only the window of later results waits for it: no job past it
// starts until the first is done.
TEST(RunBatch, ResultsWaitingForAnUnfinishedJobAreBoundedByTheWindow) {
    const std::string started = kaz_host_test::scratch_path("started");
    std::filesystem::remove(started);
    const unsigned jobs = 2;
    const std::uint64_t window = kaz_host::results_window_per_job * jobs;
    kaz_host::BatchJob job = [&](std::uint64_t index) -> std::string {
        // Later jobs note their index in the file and finish at once, which is how job 0, in
        // another process, sees how far the batch has gone.
        if (index != 0) {
            std::ofstream(started, std::ios::app) << index << '\n';
            return "";
        }
        // Until no more jobs start for a while: the latest index that did.
        std::size_t seen = 0;
        // Twenty polls of 10 ms in a row without a new entry, about 0.2 s, count as quiet; 500
        // polls, about 5 s, are the most it waits. Requiring now > 0 keeps the time before the
        // first job starts from counting as quiet.
        for (int quiet = 0, attempt = 0; quiet < 20 && attempt < 500; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::size_t now = read_numbers(started).size();
            quiet = now == seen && now > 0 ? quiet + 1 : 0;
            seen = now;
        }
        std::vector<pid_t> indices = read_numbers(started);
        return std::to_string(*std::max_element(indices.begin(), indices.end()));
    };
    Recorder recorder;
    // The total must stay larger than the window, or the check on the highest index started would
    // hold whatever the batch did.
    run_batch(kaz_host::BatchIndices{40, {}}, jobs, job, recorder);
    ASSERT_EQ(recorder.lines.size(), 40u);
    EXPECT_LT(std::stoull(recorder.lines[0]), window);
    std::filesystem::remove(started);
}

// Polls for up to about 2 s, because a killed process does not vanish at once. A missing stat file
// means it is gone, and a zombie counts as gone too: it has ended and only waits to be reaped.
bool gone(pid_t pid) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pid_field, name, state;
        if (!(stat >> pid_field >> name >> state) || state == "Z") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}


// A stop signal ends the batch: running workers and the processes they started are killed,
// and what finished is still handed over.
TEST(RunBatch, AStopSignalKillsWorkersAndTheirChildrenAndKeepsFinishedResults) {
    const std::string pid_file = kaz_host_test::scratch_path("batch_pids");
    std::filesystem::remove(pid_file);
    kaz_host::BatchJob job = [&](std::uint64_t index) -> std::string {
        // Three workers start with jobs 0, 1 and 2; the latter two write two process ids each,
        // hence the four numbers awaited here.
        if (index == 0) {
            // Finish once both others are running.
            while (read_numbers(pid_file).size() < 4)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return "done";
        }
        pid_t child = fork();
        if (child == 0) {
            // Should the batch miss it, it neither holds the test's output open nor lives on.
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            alarm(20);
            pause();
            _exit(0);
        }
        // Written after the fork so that both ids are known: the worker's own and that of the
        // process it started.
        std::ofstream(pid_file, std::ios::app) << getpid() << ' ' << child << '\n';
        // The child only pauses, so the worker stays blocked here until the batch kills it, and
        // "never" must not turn up among the results.
        waitpid(child, nullptr, 0);
        return "never";
    };
    Recorder recorder;
    // Sends the stop signal to the test's own process while the first result is being handed over,
    // so run_batch must be catching SIGTERM at that moment or the test itself would die.
    recorder.on_result = [] { raise(SIGTERM); };
    kaz_host::BatchRun run = run_batch(kaz_host::BatchIndices{4, {}}, 3, job, recorder);
    EXPECT_TRUE(run.interrupted);
    EXPECT_EQ(recorder.indices, std::vector<std::uint64_t>{0});
    // Job 3 may have started too: a worker takes its next job before the last one's result
    // is handed on.
    std::vector<pid_t> pids = read_numbers(pid_file);
    ASSERT_GE(pids.size(), 4u);
    for (pid_t pid : pids) EXPECT_TRUE(gone(pid)) << pid;
    std::filesystem::remove(pid_file);
}

}  // namespace
