// Runs spread over time and machines: every line names its run, shard and the run's size; a
// run stopped or killed part-way is resumed into the same file; chosen indices keep their
// numbering.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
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
using kaz_host_test::without_wall_time;
using nlohmann::json;

const std::string track = "num_items=30,density=50";

// The lines by index, wall time (the one figure that differs between runs) left out.
std::map<std::uint64_t, json> by_index(const std::vector<json>& lines) {
    std::map<std::uint64_t, json> out;
    for (json line : without_wall_time(lines)) {
        std::uint64_t index = line["index"].get<std::uint64_t>();
        EXPECT_TRUE(out.emplace(index, std::move(line)).second) << "index " << index << " twice";
    }
    return out;
}

std::string run_of(const std::vector<std::string>& args) {
    Ran ran = kaz(args);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    std::vector<json> lines = records(ran.out);
    return lines.empty() ? "" : lines.front()["run"].get<std::string>();
}

// Each part of what defines a run changes its digest; what changes no line (--jobs, --shard,
// --indices) does not.
TEST(RunIdentity, EveryPartOfTheDefinitionAndNothingElse) {
    const std::vector<std::string> base{"bench", "--track", track, "--seeds", "2"};
    const std::string digest = run_of(base);
    ASSERT_EQ(digest.size(), 64u);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool same_run;
    };
    const std::vector<Case> cases{
        {"jobs", {"--jobs", "2"}, true},
        {"shard", {"--shard", "0/2"}, true},
        {"indices", {"--indices", "0"}, true},
        {"fuel", {"--fuel", "2e9"}, false},
        {"timeout", {"--timeout", "100"}, false},
        {"memory limit", {"--memory-limit", "1e9"}, false},
        {"hyperparameters", {"--hyperparameters", "{}"}, false},
        {"empty hyperparameters", {"--hyperparameters", ""}, false},
        {"no sandbox", {"--no-sandbox"}, false},
        {"first seed", {"--first-seed", std::string(63, '0') + "1"}, false},
        {"plug-in", {"--plugin", GREEDY_PLUGIN}, false},
        {"two plug-ins", {"--plugin", PLUGIN, "--plugin", PLUGIN}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = base;
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(run_of(args) == digest, c.same_run) << c.name;
    }
    // The number of seeds and the track are part of it too.
    EXPECT_NE(run_of({"bench", "--track", track, "--seeds", "3"}), digest);
    EXPECT_NE(run_of({"bench", "--track", "num_items=31,density=50", "--seeds", "2"}), digest);
}

// A literature run is its files' names and contents, wherever the folder is.
TEST(RunIdentity, OfAFolderIsItsFilesNamesAndContents) {
    const fs::path one = kaz_host_test::scratch_path("folder_one");
    const fs::path two = kaz_host_test::scratch_path("folder_two");
    for (const fs::path& dir : {one, two}) {
        fs::create_directories(dir);
        fs::copy_file(fs::path(QKP_DATA_DIR) / "jeu_100_25_1.txt", dir / "a.txt");
        fs::copy_file(EXAMPLE_CHALLENGE, dir / "b.json");
    }
    const std::string digest = run_of({"bench", "--instances", one});
    EXPECT_EQ(run_of({"bench", "--instances", two}), digest);
    fs::rename(two / "b.json", two / "c.json");
    EXPECT_NE(run_of({"bench", "--instances", two}), digest);
    fs::rename(two / "c.json", two / "b.json");
    std::ofstream(two / "b.json", std::ios::app) << "\n";
    EXPECT_NE(run_of({"bench", "--instances", two}), digest);
    fs::remove_all(one);
    fs::remove_all(two);
}

TEST(RunIdentity, LinesNameTheirShardAndTheRunsSize) {
    Ran ran = kaz({"bench", "--track", track, "--seeds", "7", "--shard", "1/3"});
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    std::vector<json> lines = records(ran.out);
    ASSERT_EQ(lines.size(), 2u);
    for (const json& line : lines) {
        EXPECT_EQ(line["shard"], "1/3");
        EXPECT_EQ(line["instances"], 7);
    }
}

// --indices runs only the chosen ones, each the line the whole run has for it.
TEST(Indices, KeepTheirNumberingAndLines) {
    Ran whole = kaz({"bench", "--track", track, "--seeds", "9", "--jobs", "3"});
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    std::map<std::uint64_t, json> all = by_index(records(whole.out));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::uint64_t> indices;
    };
    const std::vector<Case> cases{
        {{"--indices", "7,1,3-4,3"}, {1, 3, 4, 7}},
        {{"--indices", "8"}, {8}},
        // A range takes the shard's indices in it.
        {{"--shard", "1/3", "--indices", "0-8"}, {1, 4, 7}},
        {{"--shard", "2/3", "--indices", "3-4,8"}, {8}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"bench", "--track", track, "--seeds", "9"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Ran ran = kaz(args);
        ASSERT_EQ(ran.exit_code, 0) << ran.err;
        std::vector<json> lines = without_wall_time(records(ran.out));
        ASSERT_EQ(lines.size(), c.indices.size()) << c.args.back();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            json expected = all[c.indices[i]];
            expected["shard"] = lines[i]["shard"];  // the one field a shard has of its own
            EXPECT_EQ(lines[i], expected) << c.args.back();
        }
    }
}

class IndicesBadInput : public testing::TestWithParam<BadInput> {};

TEST_P(IndicesBadInput, ExitsWithOneLine) { kaz_host_test::expect_refused(kaz(GetParam().args), GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, IndicesBadInput,
    testing::Values(
        BadInput{"beyond_the_run",
                 {"bench", "--track", track, "--seeds", "5", "--indices", "2,5"},
                 "--indices: 5 is not in the range 0 to 4"},
        BadInput{"of_another_shard",
                 {"bench", "--track", track, "--seeds", "5", "--shard", "1/2", "--indices", "2"},
                 "--indices: 2 is not of --shard 1/2"},
        BadInput{"empty_item",
                 {"bench", "--track", track, "--seeds", "5", "--indices", "1,,2"},
                 "--indices must be indices and ranges A-B separated by commas"},
        BadInput{"backward_range",
                 {"bench", "--track", track, "--seeds", "5", "--indices", "3-1"},
                 "--indices: 1 is not in the range 3 to 4"},
        BadInput{"too_many",
                 {"bench", "--track", track, "--seeds", "1e9", "--indices", "0-99999999"},
                 "--indices chooses more than 16777216 indices"},
        BadInput{"resume_without_out",
                 {"bench", "--track", track, "--seeds", "5", "--resume"},
                 "--resume requires --out"},
        BadInput{"resume_and_overwrite",
                 {"bench", "--track", track, "--seeds", "5", "--out", "/tmp/x", "--resume",
                  "--overwrite"},
                 "excludes"}));

// kaz with its standard error in a file, stopped by `signal` once --out has `lines` lines.
struct Stopped {
    int exit_code = -1;  // -signal when killed
    std::string err;
};
Stopped stopped_after(const std::vector<std::string>& args, const std::string& out,
                      std::size_t lines, int signal) {
    const std::string err_path = kaz_host_test::scratch_path("stopped.err");
    std::vector<std::string> argv{KAZ_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        execv(pointers[0], pointers.data());
        _exit(127);
    }
    for (int attempt = 0; attempt < 4000; ++attempt) {
        std::string text = read_file(out);
        if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    Stopped stopped;
    stopped.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    stopped.err = read_file(err_path);
    fs::remove(err_path);
    return stopped;
}

// The N of "interrupted after N of".
std::size_t interrupted_after(const std::string& err) {
    std::size_t at = err.find("interrupted after ");
    if (at == std::string::npos) return SIZE_MAX;
    return std::stoul(err.substr(at + 18));
}

class Resume : public testing::Test {
protected:
    void SetUp() override {
        out_ = kaz_host_test::scratch_path("resumed.jsonl");
        fs::remove(out_);
        Ran ran = kaz({"bench", "--track", slow_track, "--seeds", seeds, "--jobs", "4"});
        ASSERT_EQ(ran.exit_code, 0) << ran.err;
        whole_ = by_index(records(ran.out));
    }
    void TearDown() override { fs::remove(out_); }

    std::vector<std::string> args(const char* jobs = "2") const {
        return {"bench", "--track", slow_track, "--seeds", seeds, "--jobs", jobs,
                "--out", out_, "--resume"};
    }
    // The file holds exactly the whole run's lines, each once, whatever their order.
    void expect_the_whole_run() const {
        std::string text = read_file(out_);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        EXPECT_EQ(by_index(records(text)), whole_);
    }

    static constexpr const char* slow_track = "num_items=120,density=50";
    static constexpr const char* seeds = "300";
    std::string out_;
    std::map<std::uint64_t, json> whole_;
};

// Stopped again and again, each time with as many lines in the file as the summary says
// it finished, then finished: the file is the whole run.
TEST_F(Resume, AfterInterruptionsTheFileIsTheWholeRun) {
    std::size_t before = 0;
    for (std::size_t stop : {5, 25, 45}) {
        Stopped stopped = stopped_after(args(), out_, stop, SIGINT);
        ASSERT_EQ(stopped.exit_code, 130) << stopped.err;
        std::size_t lines = records(read_file(out_)).size();
        EXPECT_EQ(lines - before, interrupted_after(stopped.err)) << stopped.err;
        EXPECT_NE(stopped.err.find(std::to_string(before) + " lines of this run kept"),
                  std::string::npos)
            << stopped.err;
        before = lines;
    }
    Ran last = kaz(args());
    ASSERT_EQ(last.exit_code, 0) << last.err;
    EXPECT_NE(last.err.find(std::to_string(before) + " lines of this run kept in " + out_ +
                            ", " + std::to_string(300 - before) + " to run"),
              std::string::npos)
        << last.err;
    // The summary is of the whole file.
    EXPECT_NE(last.err.find("status: solved 300\n"), std::string::npos) << last.err;
    expect_the_whole_run();
    Ran again = kaz(args());
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_NE(again.err.find("0 to run"), std::string::npos) << again.err;
    expect_the_whole_run();
}

// Killed outright, perhaps in the middle of a line; and a file whose last line was cut
// short, with lines missing before it: what is whole is kept, the rest run again.
TEST_F(Resume, AfterSigkillAndATornLastLine) {
    Stopped killed = stopped_after(args(), out_, 10, SIGKILL);
    ASSERT_EQ(killed.exit_code, -SIGKILL);
    ASSERT_EQ(kaz(args()).exit_code, 0);
    expect_the_whole_run();

    std::string text = read_file(out_);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at) + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    // Holes at 3 and 60 to 69, and line 100 torn after its 40th byte.
    std::string damaged;
    for (std::size_t i = 0; i < 100; ++i)
        if (i != 3 && (i < 60 || i >= 70)) damaged += lines[i];
    damaged += lines[100].substr(0, 40);
    std::ofstream(out_, std::ios::trunc) << damaged;
    Ran resumed = kaz(args());
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("89 lines of this run kept in " + out_ +
                               " (an unfinished last line of 40 bytes dropped), 211 to run"),
              std::string::npos)
        << resumed.err;
    expect_the_whole_run();
}

// A file that is not this run's, or not a bench's, is left as it is, and the message names
// what differs.
TEST_F(Resume, RefusesAnotherRunsFile) {
    const std::string other = kaz_host_test::scratch_path("other.jsonl");
    ASSERT_EQ(kaz({"bench", "--track", slow_track, "--seeds", seeds, "--indices", "0-3",
                   "--fuel", "5e9", "--shard", "0/2", "--out", other})
                  .exit_code,
              0);
    std::string two = read_file(other);
    std::string first_line = two.substr(0, two.find('\n') + 1);
    // The same line with another index.
    auto other_index = [](const std::string& line, int index) {
        json record = json::parse(line);
        record["index"] = index;
        return record.dump() + "\n";
    };
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases{
        {"another budget", two, {"--shard", "0/2"},
         "line 1 of " + out_ + " is of another run (the file's against this run's: fuel "
         "5000000000 against 1000000000000); give the options of that run, or another file"},
        {"another shard", two, {"--fuel", "5e9"},
         "line 1 of " + out_ + " is of shard \"0/2\", not null; give that --shard"},
        {"a line twice", two + first_line, {"--fuel", "5e9", "--shard", "0/2"},
         "line 3 of " + out_ + " repeats index 0 of line 1"},
        {"an index of another shard", other_index(first_line, 1),
         {"--fuel", "5e9", "--shard", "0/2"},
         "line 1 of " + out_ + " has index 1, which this run does not have"},
        {"an index beyond the run", other_index(first_line, 300),
         {"--fuel", "5e9", "--shard", "0/2"},
         "line 1 of " + out_ + " has index 300, which this run does not have"},
        {"not a bench line", "{\"status\":\"solved\"}\n", {},
         "line 1 of " + out_ + " is not a kaz bench line"},
        {"no run", "{\"index\":0,\"status\":\"solved\"}\n", {},
         "line 1 of " + out_ + " names no run"},
    };
    for (const Case& c : cases) {
        std::ofstream(out_, std::ios::trunc) << c.file;
        std::vector<std::string> command = args();
        command.insert(command.end(), c.args.begin(), c.args.end());
        Ran ran = kaz(command);
        EXPECT_EQ(ran.exit_code, 2) << c.name;
        EXPECT_NE(ran.err.find(c.message), std::string::npos) << c.name << ": " << ran.err;
        EXPECT_EQ(read_file(out_), c.file) << c.name;
    }
    fs::remove(other);
}

// Compressed instances go by their names without .gz in the comparison too: only the budget
// differs here.
TEST(ResumeOfFiles, NamesOnlyWhatDiffers) {
    const fs::path dir = kaz_host_test::scratch_path("compressed_instances");
    fs::create_directories(dir);
    for (const char* name : {"jeu_100_25_1.txt.gz", "jeu_100_75_2.txt.gz"})
        fs::copy_file(fs::path(SHIPPED_QKP_DIR) / "standard-qkp" / name, dir / name);
    const std::string out = kaz_host_test::scratch_path("compressed.jsonl");
    fs::remove(out);
    ASSERT_EQ(kaz({"bench", "--instances", dir, "--fuel", "5e9", "--out", out}).exit_code, 0);
    Ran ran = kaz({"bench", "--instances", dir, "--out", out, "--resume"});
    EXPECT_EQ(ran.exit_code, 2);
    EXPECT_NE(ran.err.find("(the file's against this run's: fuel 5000000000 against "
                           "1000000000000); give the options"),
              std::string::npos)
        << ran.err;
    fs::remove(out);
    fs::remove_all(dir);
}

// --overwrite onto a file longer than the new lines leaves nothing of the old one.
TEST(Overwrite, LeavesNoTailOfALongerFile) {
    const std::string out = kaz_host_test::scratch_path("overwritten.jsonl");
    ASSERT_EQ(kaz({"bench", "--track", track, "--seeds", "6", "--out", out}).exit_code, 0);
    ASSERT_EQ(kaz({"bench", "--track", track, "--seeds", "2", "--out", out, "--overwrite"})
                  .exit_code,
              0);
    Ran two = kaz({"bench", "--track", track, "--seeds", "2"});
    EXPECT_EQ(without_wall_time(records(read_file(out))), without_wall_time(records(two.out)));
    fs::remove(out);
}

}  // namespace
