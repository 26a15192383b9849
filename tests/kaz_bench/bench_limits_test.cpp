// `kaz bench` where things go wrong around the solves: the --out file (refused, locked, never
// touched before the inputs are known to be good), lines that cannot be written, instances
// that do not fit in memory, and limits on open files and processes that allow fewer jobs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "process.hpp"

namespace {

namespace fs = std::filesystem;
using kaz_host_test::BadInput;
using kaz_host_test::kaz;
using kaz_host_test::Ran;
using kaz_host_test::read_file;
using kaz_host_test::records;

const std::string track = "num_items=30,density=50";
const std::string old_lines = "earlier results, longer than what replaces them\n";

// A scratch folder: old.jsonl with earlier results, inst/ with one QKP instance, a best-known
// table, a copy of the plug-in. In the arguments of a case, @X stands for the path of X.
class BenchOut : public testing::Test {
protected:
    void SetUp() override {
        dir_ = kaz_host_test::scratch_path("out");
        fs::create_directories(dir_ + "/inst");
        fs::copy_file(fs::path(QKP_DATA_DIR) / "jeu_100_25_1.txt", dir_ + "/inst/jeu_100_25_1.txt");
        std::ofstream(path("old.jsonl")) << std::string(40, 'x') << '\n' << old_lines;
        std::ofstream(path("table.csv")) << "instance,n,density_pct,best_known\n"
                                            "jeu_100_25_1,100,25,18558\n";
        std::ofstream(path("bad.csv")) << "instance,n\n";
        fs::copy_file(PLUGIN, path("plugin.so"));
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::vector<std::string> resolved(std::vector<std::string> args) const {
        for (std::string& a : args)
            if (a.starts_with('@')) a = path(a.substr(1));
        return args;
    }
    std::string dir_;
};

TEST_F(BenchOut, IsRefusedBeforeAnythingIsWrittenWhenItWouldHarmAnInput) {
    const std::string before = read_file(path("old.jsonl"));
    const std::vector<BadInput> cases{
        {"exists", {"bench", "--track", track, "--seeds", "2", "--out", "@old.jsonl"},
         "exists; give --overwrite to replace it"},
        {"an_instance",
         {"bench", "--instances", "@inst", "--out", "@inst/jeu_100_25_1.txt", "--overwrite"},
         "is an input of this run"},
        {"in_the_instances_folder",
         {"bench", "--instances", "@inst", "--out", "@inst/new.jsonl"},
         "is in --instances"},
        {"a_best_known_table",
         {"bench", "--instances", "@inst", "--best-known", "@table.csv", "--out", "@table.csv",
          "--overwrite"},
         "is an input of this run"},
        {"the_plugin",
         {"bench", "--track", track, "--seeds", "2", "--plugin", "@plugin.so", "--out",
          "@plugin.so", "--overwrite"},
         "is an input of this run"},
        {"a_folder", {"bench", "--track", track, "--seeds", "2", "--out", "@inst"}, "is a folder"},
        // Every input is checked before --out is created or emptied.
        {"bad_plugin_before_emptying",
         {"bench", "--track", track, "--seeds", "2", "--plugin", "/nonexistent.so", "--out",
          "@old.jsonl", "--overwrite"},
         "check --plugin"},
        {"bad_plugin_before_creating",
         {"bench", "--track", track, "--seeds", "2", "--plugin", "/nonexistent.so", "--out",
          "@new.jsonl"},
         "check --plugin"},
        {"bad_table_before_creating",
         {"bench", "--instances", "@inst", "--best-known", "@bad.csv", "--out", "@new.jsonl"},
         "the header must name the columns"},
        {"missing_folder_before_creating",
         {"bench", "--instances", "@nowhere", "--out", "@new.jsonl"}, "is not a folder"},
        {"overwrite_without_out", {"bench", "--track", track, "--seeds", "2", "--overwrite"},
         "--overwrite requires --out"},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.name);
        kaz_host_test::expect_refused(kaz(resolved(c.args)), c);
        EXPECT_EQ(read_file(path("old.jsonl")), before);
        EXPECT_FALSE(fs::exists(path("new.jsonl")));
        EXPECT_FALSE(fs::exists(path("inst/new.jsonl")));
        EXPECT_EQ(read_file(path("plugin.so")), read_file(PLUGIN));
        EXPECT_TRUE(fs::exists(path("inst/jeu_100_25_1.txt")));
    }
}

TEST_F(BenchOut, OverwriteReplacesTheWholeFile) {
    Ran ran = kaz({"bench", "--track", track, "--seeds", "2", "--out", path("old.jsonl"),
                   "--overwrite"});
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    std::vector<nlohmann::json> lines = records(read_file(path("old.jsonl")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["index"], 1);
}

// A second run on a file that a run is writing stops at once, and leaves it alone.
TEST_F(BenchOut, ALockedFileIsRefusedAtOnce) {
    const std::string before = read_file(path("old.jsonl"));
    int held = open(path("old.jsonl").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    Ran ran = kaz({"bench", "--track", track, "--seeds", "2", "--out", path("old.jsonl"),
                   "--overwrite"});
    close(held);
    kaz_host_test::expect_refused(
        ran, BadInput{"locked", {}, "is being written by another run, which holds its lock"});
    EXPECT_EQ(read_file(path("old.jsonl")), before);
}

// Lines that cannot be written end the run with status 1 and the reason, never 0.
TEST(BenchWrites, AFailedWriteIsAnErrorWithItsReason) {
    struct Case {
        const char* name;
        std::string command;
        const char* reason;
    };
    const std::string bench = std::string(KAZ_EXE) + " bench --track " + track + " --seeds ";
    const std::vector<Case> cases{
        {"full_disk", bench + "3 --out /dev/full", "No space left on device"},
        // More than a pipe holds, to a reader that takes one byte and goes.
        {"reader_gone", bench + "400 | head -c 1 > /dev/null; exit ${PIPESTATUS[0]}",
         "Broken pipe"},
        {"stdout_closed", bench + "3 >&-", "Bad file descriptor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ran ran = kaz_host_test::run({"/bin/bash", "-c", c.command});
        EXPECT_EQ(ran.exit_code, 1) << ran.err;
        EXPECT_NE(ran.err.find("kaz: cannot write the result lines"), std::string::npos) << ran.err;
        EXPECT_NE(ran.err.find(c.reason), std::string::npos) << ran.err;
    }
}

// Generating an instance that does not fit in the memory the process may have is that
// instance's line; the batch goes on and writes them all.
TEST(BenchMemory, AnInstanceThatDoesNotFitIsItsLineNotTheEndOfTheBatch) {
#ifdef KAZ_SANITIZED
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    const std::string out = kaz_host_test::scratch_path("too_large.jsonl");
    fs::remove(out);
    // 30000 items take 3.6 GB; the process may have 2 GB.
    Ran ran = kaz_host_test::run({"/usr/bin/prlimit", "--as=2000000000", KAZ_EXE, "bench",
                                  "--track", "num_items=30000,density=1", "--seeds", "3",
                                  "--jobs", "2", "--out", out});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    std::vector<nlohmann::json> lines = records(read_file(out));
    ASSERT_EQ(lines.size(), 3u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["index"], i);
        EXPECT_EQ(lines[i]["status"], "too_large");
        EXPECT_NE(lines[i]["error"].get<std::string>().find("not enough memory"),
                  std::string::npos);
    }
    EXPECT_NE(ran.err.find("status: too_large 3"), std::string::npos) << ran.err;
    fs::remove(out);
}

// --jobs beyond what the limits allow runs as many as they do, with a note, and every line;
// so does kaz verify of those lines.
TEST(BenchJobs, AreLoweredToWhatTheLimitsAllow) {
    struct Case {
        const char* name;
        std::vector<std::string> wrapper;
        const char* limit;
    };
    // Root is not held to a limit on processes: the run is made as another user.
    std::vector<std::string> as_user;
    if (geteuid() == 0) {
        const std::string uid = std::to_string(kaz_host_test::unshared_uid());
        as_user = {"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups"};
    }
    std::vector<std::string> processes = as_user;
    processes.insert(processes.end(), {"/usr/bin/prlimit", "--nproc=6"});
    const std::vector<Case> cases{
        {"open_files", {"/usr/bin/prlimit", "--nofile=40"}, "RLIMIT_NOFILE"},
        {"processes", processes, "RLIMIT_NPROC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.wrapper;
        args.insert(args.end(), {KAZ_EXE, "bench", "--track", track, "--seeds", "30", "--jobs", "40"});
        Ran ran = kaz_host_test::run(args);
        EXPECT_EQ(ran.exit_code, 0) << ran.err;
        EXPECT_NE(ran.err.find("kaz bench: --jobs 40 lowered to "), std::string::npos) << ran.err;
        EXPECT_NE(ran.err.find(c.limit), std::string::npos) << ran.err;
        std::vector<nlohmann::json> lines = records(ran.out);
        ASSERT_EQ(lines.size(), 30u);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i]["index"], i);
            EXPECT_EQ(lines[i]["status"], "solved");
        }
        // kaz verify runs its workers under the same limits.
        const std::string results = kaz_host_test::scratch_path("limited.jsonl");
        std::ofstream(results) << ran.out;
        args = c.wrapper;
        args.insert(args.end(), {KAZ_EXE, "verify", results, "--jobs", "40"});
        Ran verified = kaz_host_test::run(args);
        EXPECT_EQ(verified.exit_code, 0) << verified.err;
        EXPECT_NE(verified.err.find("kaz verify: --jobs 40 lowered to "), std::string::npos)
            << verified.err;
        EXPECT_NE(verified.err.find("30 of 30 lines: 30 agree"), std::string::npos) << verified.err;
        fs::remove(results);
    }
}

// A keeper needs one plug-in process at a time: it has it where the system allows no more
// (the one that last reported, killed, is reaped first); where it cannot have one, the batch
// stops saying why, and no instance is recorded as the plug-in's failure. So for kaz verify.
TEST(BenchProcesses, AKeeperWithoutAPluginProcessStopsTheBatch) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as a user of no other process";
    const std::string uid = std::to_string(kaz_host_test::unshared_uid());
    Ran made = kaz({"bench", "--track", track, "--seeds", "5"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const std::string results = kaz_host_test::scratch_path("processes.jsonl");
    std::ofstream(results) << made.out;
    struct Case {
        int processes;  // kaz, its keeper and what is left for plug-in processes
        int exit_code;
        std::size_t lines;
    };
    for (const Case& c : {Case{3, 0, 5}, Case{2, 1, 0}}) {
        SCOPED_TRACE(c.processes);
        std::vector<std::string> limited = {"/usr/bin/setpriv",
                                            "--reuid=" + uid,
                                            "--regid=" + uid,
                                            "--clear-groups",
                                            "/usr/bin/prlimit",
                                            "--nproc=" + std::to_string(c.processes),
                                            KAZ_EXE};
        std::vector<std::string> bench = limited;
        bench.insert(bench.end(), {"bench", "--track", track, "--seeds", "5", "--jobs", "1"});
        Ran ran = kaz_host_test::run(bench);
        EXPECT_EQ(ran.exit_code, c.exit_code) << ran.err;
        EXPECT_EQ(records(ran.out).size(), c.lines) << ran.out;
        std::vector<std::string> verify = limited;
        verify.insert(verify.end(), {"verify", results, "--jobs", "1"});
        Ran verified = kaz_host_test::run(verify);
        EXPECT_EQ(verified.exit_code, c.exit_code) << verified.err;
        for (const Ran& r : {ran, verified}) {
            if (c.exit_code == 0) continue;
            EXPECT_NE(r.err.find("a keeper process cannot go on: cannot start the plug-in process"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(r.err.find("differ"), std::string::npos) << r.err;
        }
    }
    fs::remove(results);
}

}  // namespace
