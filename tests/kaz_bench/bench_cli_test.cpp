#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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

// The same seven instances run with one worker and with four. Neither scheduling nor the order of
// finishing may show in the output, so everything but wall time has to match line by line.
TEST(Bench, LinesAreInIndexOrderAndTheSameWhateverTheJobs) {
    Ran one = kaz({"bench", "--track", track, "--seeds", "7", "--jobs", "1"});
    Ran four = kaz({"bench", "--track", track, "--seeds", "7", "--jobs", "4"});
    ASSERT_EQ(one.exit_code, 0) << one.err;
    ASSERT_EQ(four.exit_code, 0) << four.err;
    std::vector<json> lines = records(one.out);
    ASSERT_EQ(lines.size(), 7u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["index"], i);
        EXPECT_EQ(lines[i]["status"], "solved");
    }
    EXPECT_EQ(without_wall_time(lines), without_wall_time(records(four.out)));
    EXPECT_NE(one.err.find("7 of 7 instances"), std::string::npos) << one.err;
    EXPECT_NE(one.err.find("status: solved 7"), std::string::npos) << one.err;
}

// Index i of the all-zero first seed is the seed i 00 .. 00, and its line is what a fresh
// `kaz solve` reports for that seed, field for field but the item list and wall time, whatever
// the jobs and whatever the plug-in did on the instances solved before it in the same worker.
// The stand-in plug-in crashes, runs out of fuel, hangs, keeps memory or fails to get it on
// some of them (see by_seed_plugin.c), and its results depend on the globals it starts from.
TEST(Bench, EveryLineIsTheSolveOfItsSeedWhateverTheJobs) {
    struct Case {
        const char* name;
        std::vector<std::string> run;  // --plugin and the like, for both commands
        std::string track;
        int seeds;
    };
    const std::vector<Case> cases{
        {"real plug-in", {"--plugin", PLUGIN}, track, 5},
        {"plug-in by seed", {"--plugin", BY_SEED_PLUGIN, "--timeout", "0.3"},
         "num_items=3,density=50", 10},
    };
    for (const Case& c : cases) {
        std::vector<json> alone;
        for (int i = 0; i < c.seeds; ++i) {
            char seed[65];
            std::snprintf(seed, sizeof seed, "%02x%062d", i, 0);
            std::vector<std::string> args{"solve", "--seed", seed, "--track", c.track};
            args.insert(args.end(), c.run.begin(), c.run.end());
            alone.push_back(json::parse(kaz(args).out));
        }
        for (const char* jobs : {"1", "3"}) {
            SCOPED_TRACE(std::string(c.name) + ", --jobs " + jobs);
            std::vector<std::string> args{"bench", "--track", c.track, "--seeds",
                                          std::to_string(c.seeds), "--jobs", jobs};
            args.insert(args.end(), c.run.begin(), c.run.end());
            Ran bench = kaz(args);
            ASSERT_EQ(bench.exit_code, 0) << bench.err;
            std::vector<json> lines = records(bench.out);
            ASSERT_EQ(lines.size(), alone.size());
            for (std::size_t i = 0; i < lines.size(); ++i) {
                EXPECT_EQ(lines[i]["index"], i);
                EXPECT_FALSE(lines[i].contains("items"));
                json expected = alone[i];
                expected.erase("items");
                json found = lines[i];
                // What a bench line has of its own: where it stands in its run.
                EXPECT_EQ(found["run"], lines[0]["run"]);
                EXPECT_EQ(found["shard"], nullptr);
                EXPECT_EQ(found["instances"], c.seeds);
                for (const char* field : {"index", "run", "shard", "instances", "wall_seconds"})
                    found.erase(field);
                EXPECT_EQ(found, expected) << "index " << i;
            }
        }
    }
}

// --seeds, --jobs and --shard read numbers as --fuel does: 1e1 is ten, 01 is one.
TEST(Bench, CountsAreDecimalOrENotation) {
    Ran ran = kaz({"bench", "--track", track, "--seeds", "1e1", "--jobs", "02", "--shard",
                   "01/3"});
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    std::vector<json> lines = records(ran.out);
    // Indices 0 to 9 cut in three: shard 1 holds 1, 4 and 7.
    ASSERT_EQ(lines.size(), 3u);
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i]["index"], 1 + 3 * i);
}

// The recipe of the README: shards run by GNU parallel, concatenated and sorted by index,
// equal the unsharded run.
// The README's GNU parallel recipe: shards run by parallel with a joblog, then merged. Stopped
// with Ctrl-C part-way and run again, parallel runs the shards that did not finish and each
// resumes its file; the merge is the whole run.
TEST(Bench, ShardsRunByGnuParallelMakeUpTheWholeRunAfterAStop) {
    if (std::system("command -v parallel > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "GNU parallel is not installed (scripts/setup.sh installs it)";
    const std::string prefix = kaz_host_test::scratch_path("shard");
    const std::string slow = "num_items=500,density=25";
    const std::string recipe = std::string("parallel --will-cite -j3 --joblog ") + prefix +
                               ".log --resume-failed " + KAZ_EXE + " bench --track " + slow +
                               " --seeds 90 --jobs 1 --shard {}/3 --out " + prefix +
                               ".{}.jsonl --resume ::: 0 1 2";
    auto lines_written = [&] {
        std::size_t lines = 0;
        for (int shard = 0; shard < 3; ++shard) {
            std::string text = read_file(prefix + "." + std::to_string(shard) + ".jsonl");
            lines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        }
        return lines;
    };
    // Ctrl-C: SIGINT to parallel's process group, as a terminal sends it.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl("/bin/sh", "sh", "-c", recipe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int attempt = 0; attempt < 5000 && lines_written() < 6; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(-child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    const std::size_t stopped_at = lines_written();
    ASSERT_GE(stopped_at, 6u);
    ASSERT_LT(stopped_at, 90u) << "the run was not stopped part-way";

    Ran again = kaz_host_test::run({"/bin/sh", "-c", recipe});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_NE(again.err.find("lines of this run kept in"), std::string::npos) << again.err;
    Ran merged = kaz_host_test::run({"/bin/sh", "-c", std::string(KAZ_EXE) + " merge " + prefix +
                                                          ".*.jsonl"});
    ASSERT_EQ(merged.exit_code, 0) << merged.err;
    Ran whole = kaz({"bench", "--track", slow, "--seeds", "90"});
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    EXPECT_EQ(without_wall_time(records(merged.out)), without_wall_time(records(whole.out)));
    for (int shard = 0; shard < 3; ++shard) {
        std::string path = prefix + "." + std::to_string(shard) + ".jsonl";
        for (const json& r : records(read_file(path))) {
            EXPECT_EQ(r["index"].get<int>() % 3, shard);
            EXPECT_EQ(r["shard"], std::to_string(shard) + "/3");
        }
        fs::remove(path);
    }
    fs::remove(prefix + ".log");
}

// A folder of the two test instances (the second gzip-compressed, as the project ships it),
// the example JSON challenge and a file of neither kind.
class LiteratureBench : public testing::Test {
protected:
    void SetUp() override {
        dir_ = kaz_host_test::scratch_path("instances");
        fs::create_directories(dir_);
        fs::copy_file(fs::path(QKP_DATA_DIR) / "jeu_100_25_1.txt", fs::path(dir_) / "jeu_100_25_1.txt");
        fs::copy_file(fs::path(SHIPPED_QKP_DIR) / "standard-qkp/jeu_100_75_2.txt.gz",
                      fs::path(dir_) / "jeu_100_75_2.txt.gz");
        fs::copy_file(EXAMPLE_CHALLENGE, fs::path(dir_) / "example.json");
        std::ofstream(fs::path(dir_) / "notes.txt") << "not an instance\n";
        std::ofstream(fs::path(dir_) / ".hidden") << "skipped\n";
        // Best values from the .sol files of tests/data/qkp.
        table_ = dir_ + ".csv";
        std::ofstream(table_) << "instance,n,density_pct,best_known\n"
                                 "jeu_100_25_1,100,25,18558\n"
                                 "jeu_100_75_2,100,75,95074\n";
    }
    void TearDown() override {
        fs::remove_all(dir_);
        fs::remove(table_);
    }
    std::string dir_, table_;
};

TEST_F(LiteratureBench, ReportsValueBestKnownAndGapPerFileInNameOrder) {
    Ran ran = kaz({"bench", "--instances", dir_, "--best-known", table_});
    // One file could not be read, and its line says so: every line was written.
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    std::vector<json> lines = records(ran.out);
    ASSERT_EQ(lines.size(), 4u) << ran.out;
    const std::vector<std::string> names{"example", "jeu_100_25_1", "jeu_100_75_2", "notes"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["index"], i);
        EXPECT_EQ(lines[i]["instance"], names[i]);
    }

    EXPECT_EQ(lines[0]["status"], "solved");
    EXPECT_EQ(lines[0]["num_items"], 5);
    EXPECT_TRUE(lines[0]["best_known"].is_null());
    EXPECT_TRUE(lines[0]["gap_pct"].is_null());

    for (std::size_t i : {1, 2}) {
        const json& r = lines[i];
        ASSERT_EQ(r["status"], "solved") << r;
        EXPECT_EQ(r["num_items"], 100);
        double best = i == 1 ? 18558 : 95074;
        EXPECT_EQ(r["best_known"], best);
        EXPECT_EQ(r["density_pct"], i == 1 ? 25.0 : 75.0);
        double value = r["value"].get<double>();
        EXPECT_DOUBLE_EQ(r["gap_pct"].get<double>(), 100 * (best - value) / best);
        // The same file through `kaz solve`, its format detected; the plain text it inflates
        // to is the same instance.
        json alone = json::parse(kaz({"solve", "--challenge", r["file"]}).out);
        EXPECT_EQ(alone["value"], r["value"]);
        EXPECT_EQ(alone["runtime_signature"], r["runtime_signature"]);
        EXPECT_EQ(alone["challenge_sha256"], r["challenge_sha256"]);
        const std::string plain = fs::path(QKP_DATA_DIR) / (names[i] + ".txt");
        json from_plain = json::parse(kaz({"solve", "--challenge", plain}).out);
        EXPECT_EQ(from_plain["runtime_signature"], r["runtime_signature"]);
    }
    // The digest is of the file as it is, compressed or not.
    EXPECT_EQ(lines[2]["challenge_sha256"],
              "dc20439572076282fefe02b57e6b3678f486effe83263b0e36e830bbe38538c1");

    EXPECT_EQ(lines[3]["status"], "unreadable");
    EXPECT_NE(lines[3]["error"].get<std::string>().find("neither a JSON object nor a QKP"),
              std::string::npos);

    EXPECT_NE(ran.err.find("status: solved 3 unreadable 1"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("gap to the best-known value"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("without a best-known value (see --best-known): 1 instances"), std::string::npos)
        << ran.err;
}

// Each file is also given in the format that is not its own. Detection would accept both, so exit
// code 2 shows that --format replaces it and is not just a hint to try first.
TEST_F(LiteratureBench, GivenFormatOverridesDetection) {
    const std::string qkp = dir_ + "/jeu_100_25_1.txt";
    Ran as_qkp = kaz({"solve", "--challenge", qkp, "--format", "qkp"});
    EXPECT_EQ(as_qkp.exit_code, 0) << as_qkp.err;
    EXPECT_EQ(json::parse(as_qkp.out)["status"], "solved");
    Ran as_json = kaz({"solve", "--challenge", qkp, "--format", "json"});
    EXPECT_EQ(as_json.exit_code, 2);
    EXPECT_NE(as_json.err.find("is not valid JSON"), std::string::npos) << as_json.err;
    Ran json_as_qkp = kaz({"solve", "--challenge", dir_ + "/example.json", "--format", "qkp"});
    EXPECT_EQ(json_as_qkp.exit_code, 2);
    EXPECT_NE(json_as_qkp.err.find("is not a QKP instance"), std::string::npos)
        << json_as_qkp.err;
}

// Each case holds a name, the arguments and a piece of the message expected when kaz refuses them.
class BenchBadInput : public testing::TestWithParam<BadInput> {};

TEST_P(BenchBadInput, ExitsWithOneLine) {
    std::vector<std::string> args = GetParam().args;
    // The argument @bad-table is swapped below for this path. The table's header has no best_known
    // column, which is what that case is about; the file is written for the other cases too, which
    // ignore it.
    const std::string bad_table = kaz_host_test::scratch_path("bad_table.csv");
    std::ofstream(bad_table) << "instance,n\n";
    for (std::string& a : args)
        if (a == "@bad-table") a = bad_table;
    kaz_host_test::expect_refused(kaz(args), GetParam());
    fs::remove(bad_table);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BenchBadInput,
    testing::Values(
        BadInput{"no_instances", {"bench"}, "give the instances"},
        BadInput{"seeds_without_track", {"bench", "--seeds", "3"}, "requires --track"},
        BadInput{"shard_out_of_range",
                 {"bench", "--track", track, "--seeds", "3", "--shard", "3/3"},
                 "--shard I: 3 is not in the range 0 to 2"},
        BadInput{"shard_of_zero",
                 {"bench", "--track", track, "--seeds", "3", "--shard", "0/0"},
                 "--shard N: 0 is not in the range 1 to 18446744073709551615"},
        BadInput{"shard_in_hex",
                 {"bench", "--track", track, "--seeds", "3", "--shard", "0x1/3"},
                 "--shard I: '0x1' is not a whole number in decimal"},
        BadInput{"shard_without_count",
                 {"bench", "--track", track, "--seeds", "3", "--shard", "1"},
                 "--shard must be I/N"},
        BadInput{"short_first_seed",
                 {"bench", "--track", track, "--seeds", "3", "--first-seed", "00"},
                 "--first-seed must be exactly 64 hex digits"},
        BadInput{"density_above_100",
                 {"bench", "--track", "num_items=5,density=101", "--seeds", "3"}, "density"},
        BadInput{"zero_jobs", {"bench", "--track", track, "--seeds", "3", "--jobs", "0"},
                 "--jobs: 0 is not in the range 1 to 1024 (see kaz bench --help)"},
        BadInput{"misspelt_seeds", {"bench", "--track", track, "--seed", "3"},
                 "--seed is not an option of kaz bench; did you mean --seeds? "
                 "(see kaz bench --help)"},
        BadInput{"too_many_jobs", {"bench", "--track", track, "--seeds", "3", "-j", "1025"},
                 "--jobs: 1025 is not in the range 1 to 1024"},
        BadInput{"negative_seeds", {"bench", "--track", track, "--seeds", "-1"},
                 "--seeds: -1 is not in the range 0 to 18446744073709551615"},
        BadInput{"fractional_seeds", {"bench", "--track", track, "--seeds", "2.5"},
                 "--seeds: '2.5' is not a whole number"},
        BadInput{"missing_folder", {"bench", "--instances", "/nonexistent/qkp"},
                 "is not a folder"},
        BadInput{"track_and_instances",
                 {"bench", "--instances", QKP_DATA_DIR, "--track", track, "--seeds", "3"},
                 "excludes"},
        BadInput{"bad_best_known",
                 {"bench", "--instances", QKP_DATA_DIR, "--best-known", "@bad-table"},
                 "the header must name the columns"},
        BadInput{"plugin_missing",
                 {"bench", "--track", track, "--seeds", "3", "--plugin", "/nonexistent.so"},
                 "check --plugin"}));

// Runs kaz with standard error on a terminal `columns` wide; what it wrote there.
std::string on_terminal(std::vector<std::string> args, unsigned short columns) {
    // The program's path comes first because execv takes both the file to run and argv[0] from it.
    args.insert(args.begin(), KAZ_EXE);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    int terminal = -1;
    std::fflush(nullptr);
    // forkpty puts all three standard streams of the child on a new terminal of the given size.
    // Anything kaz prints on standard output would be mixed into the text as well, so a caller
    // that wants standard error alone has to pass --out.
    pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
    if (child == 0) {
        std::vector<char*> argv;
        // These pointers reach into the strings of args, which must stay unchanged until execv.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    EXPECT_GT(child, 0);
    std::string text;
    char buffer[4096];
    // Ends with EIO once the child has closed its side.
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(terminal);
    int status = 0;
    // Waits only after reading to the end. The other way round, a child blocked on a full terminal
    // buffer would never exit and the test would hang.
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    return text;
}

// The widest column a terminal's cursor reaches for `text` (\r returns, \n starts a line,
// ESC [ ... letter moves nothing), and the lines started.
struct Screen {
    std::size_t widest = 0;
    std::size_t newlines = 0;
};
// Follows the cursor through the text: for "\rabc", ESC [ K, "\rde" the column goes to 3, back to
// 0 and to 2, so widest is 3 and newlines 0. Each byte counts as one column, so a character of
// several bytes would be taken as wider than it is.
Screen screen_of(const std::string& text) {
    Screen screen;
    std::size_t column = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            // Passes ESC and [ and then any parameters, stopping on the final letter; the loop's
            // own ++i steps over that letter.
            i += 2;
            while (i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            column = 0;
            ++screen.newlines;
        } else {
            screen.widest = std::max(screen.widest, ++column);
        }
    }
    return screen;
}

// Before the fix, a 40-column terminal wrapped the bar and each redraw added a line.
TEST(Bench, ProgressBarFitsTheTerminalAndIsRedrawnInPlace) {
    const std::string out = kaz_host_test::scratch_path("on_terminal.jsonl");
    for (unsigned short columns : {40, 16}) {
        // Most of a second of solves, for several redraws 0.1 s apart.
        std::string text = on_terminal({"bench", "--track", "num_items=1000,density=50",
                                        "--seeds", "100", "--jobs", "2", "--out", out,
                                        "--overwrite"},
                                       columns);
        // The bar is removed before the summary.
        std::size_t removed = text.rfind("\r\x1b[K");
        ASSERT_NE(removed, std::string::npos) << columns << ": " << text;
        std::string bar = text.substr(0, removed);
        Screen screen = screen_of(bar);
        EXPECT_LE(screen.widest, columns) << bar;
        EXPECT_EQ(screen.newlines, 0u) << bar;
        EXPECT_GE(std::count(bar.begin(), bar.end(), '\r'), 2) << bar;
        EXPECT_TRUE(bar.starts_with('\r')) << bar;
        if (columns == 40) EXPECT_NE(bar.find("\r["), std::string::npos) << bar;
        EXPECT_NE(text.find("100 of 100 instances", removed), std::string::npos) << text;
    }
    fs::remove(out);
}

// The bar is drawn only where it cannot mix into the lines: not on the terminal the lines go
// to, where they show the progress themselves, and never with --no-progress; verify, whose
// standard output holds only differences, keeps its bar on that terminal.
TEST(Bench, ProgressIsShownOnlyWhereItMixesIntoNoLines) {
    const std::string out = kaz_host_test::scratch_path("progress_shown.jsonl");
    // Most of a second of solves, for several redraws 0.1 s apart.
    const std::vector<std::string> bench{"bench", "--track", "num_items=1000,density=50",
                                         "--seeds", "100", "--jobs", "2"};
    const auto with = [](std::vector<std::string> args, std::vector<std::string> more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const std::string lines_here = on_terminal(bench, 80);
    EXPECT_EQ(lines_here.find("\x1b[K"), std::string::npos) << lines_here;
    EXPECT_EQ(lines_here.find(" left"), std::string::npos) << lines_here;
    std::string lines = lines_here.substr(0, lines_here.find("kaz bench: 100 of 100"));
    lines.erase(std::remove(lines.begin(), lines.end(), '\r'), lines.end());
    EXPECT_EQ(records(lines).size(), 100u);

    const std::string quiet = on_terminal(with(bench, {"--out", out, "--no-progress"}), 80);
    EXPECT_EQ(quiet.find("\x1b[K"), std::string::npos) << quiet;
    EXPECT_NE(quiet.find("kaz bench: 100 of 100 instances"), std::string::npos) << quiet;

    const std::string verified = on_terminal({"verify", out, "--jobs", "2"}, 80);
    EXPECT_NE(verified.find("\x1b[K"), std::string::npos) << verified;
    const std::string verified_quietly =
        on_terminal({"verify", out, "--jobs", "2", "--no-progress"}, 80);
    EXPECT_EQ(verified_quietly.find("\x1b[K"), std::string::npos) << verified_quietly;
    EXPECT_NE(verified_quietly.find("100 of 100 lines: 100 agree"), std::string::npos)
        << verified_quietly;
    fs::remove(out);
}

// Counts running processes whose command line holds `marker`.
int processes_with(const std::string& marker) {
    int count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        // cmdline separates the arguments with NUL bytes, so the marker has to lie within a single
        // argument, as a path does.
        std::string cmdline = read_file(entry.path().string() + "/cmdline");
        std::string stat = read_file(entry.path().string() + "/stat");
        // In stat the state follows the name in parentheses. Z marks a process that has ended and
        // waits to be reaped, so it is not counted as running.
        bool zombie = stat.find(") Z ") != std::string::npos;
        if (!zombie && cmdline.find(marker) != std::string::npos) ++count;
    }
    return count;
}

// Every process below `pid`, the deepest first.
std::vector<pid_t> descendants(pid_t pid) {
    std::vector<pid_t> found;
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                           "/children");
    for (pid_t child; children >> child;) {
        std::vector<pid_t> below = descendants(child);
        found.insert(found.end(), below.begin(), below.end());
        found.push_back(child);
    }
    return found;
}

// A stop in the middle of a batch: by Ctrl-C's SIGINT to kaz, or by SIGTERM to every process of
// the run, kaz last, as a scheduler sends it at a time limit. Only whole lines of finished
// solves are written, none of a solve the signal reached, and nothing is left running.
TEST(Bench, AStopKillsEverySolveAndLeavesWholeLines) {
    for (const bool scheduler : {false, true}) {
        SCOPED_TRACE(scheduler ? "SIGTERM to every process" : "SIGINT to kaz");
        const std::string out = kaz_host_test::scratch_path("interrupted.jsonl");
        fs::remove(out);
        std::fflush(nullptr);
        pid_t bench = fork();
        if (bench == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            execl(KAZ_EXE, KAZ_EXE, "bench", "--track", "num_items=120,density=50", "--seeds",
                  "100000", "--jobs", "3", "--out", out.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Wait for a few finished lines, so the stop comes in the middle of the batch.
        for (int attempt = 0; attempt < 3000; ++attempt) {
            std::string text = read_file(out);
            if (std::count(text.begin(), text.end(), '\n') >= 5) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (scheduler) {
            for (pid_t process : descendants(bench)) kill(process, SIGTERM);
            // Time for what the signal did below kaz to reach it first.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(bench, scheduler ? SIGTERM : SIGINT);
        int status = 0;
        waitpid(bench, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 130);

        std::string text = read_file(out);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        std::vector<json> lines = records(text);
        EXPECT_GE(lines.size(), 5u);
        EXPECT_LT(lines.size(), 100000u);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i]["status"], "solved") << lines[i]["error"];
            if (i > 0) EXPECT_GT(lines[i]["index"], lines[i - 1]["index"]);
        }
        // The solves run in forks of kaz, with the same command line.
        EXPECT_EQ(processes_with(out), 0);
        fs::remove(out);
    }
}

// Literature lines are read again from their files, which must still be the files solved.
TEST_F(LiteratureBench, VerifyReadsTheFilesAgainAndNoticesAChangedOne) {
    std::string out = kaz_host_test::scratch_path("literature.jsonl");
    ASSERT_EQ(kaz({"bench", "--instances", dir_, "--out", out}).exit_code, 0);
    Ran agreed = kaz({"verify", out});
    EXPECT_EQ(agreed.exit_code, 0) << agreed.out << agreed.err;
    // verify prints nothing but differences, so full agreement is empty output. That includes the
    // line of the unreadable notes file.
    EXPECT_EQ(agreed.out, "");

    // A newline at the end leaves the meaning of the JSON as it was, so only the hash over the
    // file's bytes gives the change away. example sorts first, hence index 0 in the single
    // difference.
    std::ofstream(fs::path(dir_) / "example.json", std::ios::app) << "\n";
    Ran changed = kaz({"verify", out});
    EXPECT_EQ(changed.exit_code, 1);
    std::vector<json> differences = records(changed.out);
    ASSERT_EQ(differences.size(), 1u) << changed.out;
    EXPECT_EQ(differences[0]["index"], 0);
    EXPECT_EQ(differences[0]["field"], "challenge_sha256");
    fs::remove(out);
}

// A batch's lines, run again, agree; a line changed in any compared figure is named, and so
// is a line made by another plug-in.
class Verify : public testing::Test {
protected:
    // Makes a new result file of six lines for each test and keeps the lines in memory. changed()
    // builds its altered copies from these, so out_ stays as bench wrote it.
    void SetUp() override {
        Ran bench = kaz({"bench", "--track", track, "--seeds", "6", "--jobs", "3", "--out", out_});
        ASSERT_EQ(bench.exit_code, 0) << bench.err;
        std::istringstream lines(read_file(out_));
        for (std::string line; std::getline(lines, line);) lines_.push_back(line);
    }
    void TearDown() override {
        fs::remove(out_);
        fs::remove(changed_);
    }
    // The file with line `index` changed from `from` to `to`.
    std::string changed(std::size_t index, const std::string& from, const std::string& to) {
        // Opening truncates the file, so each call starts from the original lines and earlier
        // changes do not add up; a path from an earlier call then names the new content. Only the
        // first match in the line is replaced, so the text in from should occur once. The file is
        // closed, and so complete, by the time the caller has the path.
        std::ofstream file(changed_);
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            std::string line = lines_[i];
            if (i == index) {
                std::size_t at = line.find(from);
                EXPECT_NE(at, std::string::npos) << line;
                line.replace(at, from.size(), to);
            }
            file << line << '\n';
        }
        return changed_;
    }
    std::string out_ = kaz_host_test::scratch_path("verify.jsonl");
    std::string changed_ = kaz_host_test::scratch_path("verify_changed.jsonl");
    std::vector<std::string> lines_;
};

TEST_F(Verify, AgreesWithAFreshRun) {
    Ran ran = kaz({"verify", out_, "--jobs", "2"});
    EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
    EXPECT_EQ(ran.out, "");
    EXPECT_NE(ran.err.find("6 of 6 lines: 6 agree, 0 differ"), std::string::npos) << ran.err;
}

// Every field verify compares, changed in turn, is named with both values; a kaz solve line
// has its item list compared too.
TEST_F(Verify, NamesTheLineAndFieldThatDiffer) {
    // Another value of the same kind.
    auto forged = [](const json& recorded, const std::string& field) -> json {
        if (field == "status") return "no_solution";
        if (field == "memory") return json{{"current", 0}, {"max", 1}, {"total", 1}};
        if (field == "items") return json::array({0});
        if (field == "solution") return "eJxjYGBgAAAABAAB";
        if (recorded.is_string()) return "12345";
        return recorded.get<std::int64_t>() + 1;
    };
    const std::vector<std::string> bench_fields{"status",         "solution",          "value",
                                                "fuel_consumed",  "fuel_remaining",
                                                "runtime_signature", "memory"};
    for (std::size_t i = 0; i < bench_fields.size(); ++i) {
        const std::string& field = bench_fields[i];
        SCOPED_TRACE(field);
        const std::size_t index = i % lines_.size();
        json line = json::parse(lines_[index]);
        json recorded = line[field];
        std::string quoted = "\"" + field + "\":";
        Ran ran = kaz({"verify", changed(index, quoted + recorded.dump(),
                                         quoted + forged(recorded, field).dump())});
        EXPECT_EQ(ran.exit_code, 1) << ran.err;
        std::vector<json> differences = records(ran.out);
        ASSERT_EQ(differences.size(), 1u) << ran.out;
        EXPECT_EQ(differences[0]["index"], index);
        EXPECT_EQ(differences[0]["line"], index + 1);
        EXPECT_EQ(differences[0]["field"], field);
        EXPECT_EQ(differences[0]["recorded"], forged(recorded, field));
        EXPECT_EQ(differences[0]["found"], recorded);
    }

    Ran solve = kaz({"solve", "--seed", std::string(64, '3'), "--track", track});
    ASSERT_EQ(solve.exit_code, 0) << solve.err;
    json line = json::parse(solve.out);
    ASSERT_GT(line["items"].size(), 1u);
    json recorded = line["items"];
    line["items"] = forged(recorded, "items");
    std::ofstream(changed_) << line.dump() << "\n";
    Ran ran = kaz({"verify", changed_});
    EXPECT_EQ(ran.exit_code, 1) << ran.err;
    std::vector<json> differences = records(ran.out);
    ASSERT_EQ(differences.size(), 1u) << ran.out;
    EXPECT_EQ(differences[0]["field"], "items");
    EXPECT_EQ(differences[0]["found"], recorded);
}

// A budget or limit that kaz solve would refuse is no run kaz made: the line is not run, and
// the field is named.
TEST_F(Verify, DoesNotRunALineWhoseBudgetOrLimitsAreOutOfRange) {
    const struct {
        const char* field;
        const char* from;
        const char* to;
    } cases[] = {
        {"fuel", "1000000000000", "-5"},
        {"fuel", "1000000000000", "1e30"},
        {"fuel", "1000000000000", "9223372036854775808"},
        {"fuel", "1000000000000", "2.5"},
        {"fuel", "1000000000000", "\"1000\""},
        {"memory_limit_bytes", "null", "-1"},
        {"memory_limit_bytes", "null", "1e30"},
        {"timeout_seconds", "null", "0"},
        {"timeout_seconds", "null", "-1"},
        {"timeout_seconds", "null", "1e30"},
        {"hyperparameters", "null", "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.to);
        const std::string field = "\"" + std::string(c.field) + "\":";
        Ran ran = kaz({"verify", changed(4, field + c.from, field + c.to)});
        EXPECT_EQ(ran.exit_code, 1) << ran.err;
        std::vector<json> differences = records(ran.out);
        ASSERT_EQ(differences.size(), 1u) << ran.out;
        EXPECT_EQ(differences[0]["line"], 5);
        EXPECT_EQ(differences[0]["field"], c.field);
        EXPECT_EQ(differences[0]["recorded"], json::parse(c.to));
        EXPECT_NE(differences[0]["error"].get<std::string>().find("out of range: expected"),
                  std::string::npos);
        EXPECT_NE(ran.err.find("5 agree, 0 differ, 1 could not be run again"), std::string::npos)
            << ran.err;
    }
}

TEST_F(Verify, DoesNotRunALineOfAnotherPlugin) {
    std::string digest = json::parse(lines_[2])["plugin_sha256"];
    std::string other(64, '0');
    // The other digest has the same length but belongs to no plug-in given, so the line's figures
    // cannot be judged. It is counted apart, 5 + 0 + 1 making up the six lines, and still turns
    // the exit code to 1.
    Ran ran = kaz({"verify", changed(2, digest, other)});
    EXPECT_EQ(ran.exit_code, 1) << ran.err;
    std::vector<json> differences = records(ran.out);
    ASSERT_EQ(differences.size(), 1u) << ran.out;
    EXPECT_EQ(differences[0]["field"], "plugin_sha256");
    EXPECT_EQ(differences[0]["recorded"], other);
    EXPECT_EQ(differences[0]["found"], digest);
    EXPECT_NE(ran.err.find("5 agree, 0 differ, 1 could not be run again"), std::string::npos)
        << ran.err;
}

TEST(VerifyInput, ThatIsNotAResultFileIsRefused) {
    std::string path = kaz_host_test::scratch_path("not_results.jsonl");
    // The first line is an object and passes this check, few fields as it has; the array after it
    // is the line named, counted from 1.
    std::ofstream(path) << "{\"status\":\"solved\"}\n[1, 2]\n";
    Ran ran = kaz({"verify", path});
    EXPECT_EQ(ran.exit_code, 2);
    EXPECT_NE(ran.err.find(path + " line 2 is not a JSON object"), std::string::npos) << ran.err;
    fs::remove(path);
    // A missing file is refused with the same code, which keeps 1 for result files that could be
    // read.
    EXPECT_EQ(kaz({"verify", "/nonexistent.jsonl"}).exit_code, 2);
}

// Two plug-ins over the same instances: each instance's lines together, in plug-in order,
// each line the one its plug-in gives alone; the summary compares them; verify with both
// plug-ins at hand runs every line again.
TEST(BenchComparison, SolvesEveryInstanceWithEachPluginInOrder) {
    std::string out = kaz_host_test::scratch_path("comparison.jsonl");
    Ran both = kaz({"bench", "--track", track, "--seeds", "4", "--jobs", "3", "--plugin", PLUGIN,
                    "--plugin", GREEDY_PLUGIN, "--out", out});
    ASSERT_EQ(both.exit_code, 0) << both.err;
    std::vector<json> lines = records(read_file(out));
    ASSERT_EQ(lines.size(), 8u);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        EXPECT_EQ(lines[k]["index"], k / 2);
        EXPECT_EQ(lines[k]["plugin_index"], k % 2);
    }
    Ran greedy = kaz({"bench", "--track", track, "--seeds", "4", "--plugin", GREEDY_PLUGIN});
    std::vector<json> alone = without_wall_time(records(greedy.out));
    for (std::size_t i = 0; i < alone.size(); ++i) {
        json line = lines[2 * i + 1];
        // Alone, the greedy plug-in makes another run.
        EXPECT_EQ(line["run"], lines[0]["run"]);
        EXPECT_NE(line["run"], alone[i]["run"]);
        for (const char* field : {"plugin_index", "wall_seconds", "run"}) line.erase(field);
        alone[i].erase("run");
        EXPECT_EQ(line, alone[i]);
    }
    EXPECT_NE(both.err.find("plug-in 1 against plug-in 0:\n  value: 0 wins, 0 ties, 4 losses"),
              std::string::npos)
        << both.err;

    Ran verified = kaz({"verify", out, "--plugin", PLUGIN, "--plugin", GREEDY_PLUGIN});
    EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
    EXPECT_NE(verified.err.find("8 of 8 lines: 8 agree"), std::string::npos) << verified.err;
    fs::remove(out);
}

}  // namespace
