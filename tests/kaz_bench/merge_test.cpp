// `kaz merge`: the shards of a run put together are the whole run, and a set that is not one
// run, or not all of it, is named for what it lacks or holds twice.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "process.hpp"

namespace {

namespace fs = std::filesystem;
using kaz_host_test::kaz;
using kaz_host_test::Ran;
using kaz_host_test::read_file;
using kaz_host_test::records;
using kaz_host_test::without_wall_time;
using nlohmann::json;

const std::string track = "num_items=40,density=50";

// The summary after its first line (which says what was run or read).
std::string figures_of(const std::string& err, const std::string& header) {
    std::size_t at = err.find(header);
    if (at == std::string::npos) return "no " + header + " in: " + err;
    return err.substr(err.find('\n', at) + 1);
}

// What a bench run's summary and a merge's have alike.
json shared_summary(json summary) {
    for (const char* key : {"command", "shard", "lines", "kept", "interrupted", "seconds", "jobs",
                            "files", "complete", "missing", "doubled"})
        summary.erase(key);
    return summary;
}

// A run of 3 shards of generated instances, and the same run whole, in files of a folder of
// the test's own.
class Merge : public testing::Test {
protected:
    void SetUp() override {
        dir_ = kaz_host_test::scratch_path("merge");
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (int shard = 0; shard < 3; ++shard) shards_.push_back(bench(shard, 3));
        whole_ = path("whole.jsonl");
        Ran ran = kaz(with({"--out", whole_, "--summary-json", path("whole.json")}));
        ASSERT_EQ(ran.exit_code, 0) << ran.err;
        whole_err_ = ran.err;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::vector<std::string> with(std::vector<std::string> more) const {
        std::vector<std::string> args{"bench", "--track", track, "--seeds", "20", "--jobs", "3"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    std::string bench(int shard, int count) {
        std::string file = path("shard." + std::to_string(shard) + ".jsonl");
        Ran ran = kaz(
            with({"--shard", std::to_string(shard) + "/" + std::to_string(count), "--out", file}));
        EXPECT_EQ(ran.exit_code, 0) << ran.err;
        return file;
    }
    Ran merge(std::vector<std::string> args) const {
        args.insert(args.begin(), "merge");
        return kaz(args);
    }

    std::string dir_;
    std::vector<std::string> shards_;
    std::string whole_;
    std::string whole_err_;
};

// Merged, the shards are the whole run line for line but for wall time, with the summary
// kaz bench gives of it, as text and as JSON.
TEST_F(Merge, ShardsMakeTheWholeRunWithItsSummary) {
    const std::string out = path("merged.jsonl");
    // Given in any order.
    Ran ran = merge(
        {shards_[2], shards_[0], shards_[1], "-o", out, "--summary-json", path("merged.json")});
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(without_wall_time(records(read_file(out))),
              without_wall_time(records(read_file(whole_))));
    EXPECT_EQ(figures_of(ran.err, "kaz merge: 20 of 20 instances, 20 lines from 3 files, run "),
              figures_of(whole_err_, "kaz bench: 20 of 20 instances"));
    json merged = json::parse(read_file(path("merged.json")));
    json whole = json::parse(read_file(path("whole.json")));
    EXPECT_EQ(merged["command"], "merge");
    EXPECT_EQ(merged["complete"], true);
    EXPECT_EQ(merged["missing"], json::array());
    EXPECT_EQ(merged["plugins"][0]["status"], (json{{"solved", 20}}));
    EXPECT_EQ(whole["lines"], 20);
    EXPECT_EQ(shared_summary(merged), shared_summary(whole));
    // To standard output without -o; a merge of a merge is the same.
    Ran again = merge({out});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, read_file(out));
}

// A shard left out, one given twice, one cut short by a kill: each named by shard with the
// indices --indices takes; nothing is written unless --allow-incomplete.
TEST_F(Merge, NamesWhatIsMissingOrDoubled) {
    std::string text = read_file(shards_[1]);
    const std::string torn = path("torn.jsonl");
    // Its first two lines (indices 1 and 4), and a third cut short.
    std::size_t second = text.find('\n', text.find('\n') + 1) + 1;
    std::ofstream(torn) << text.substr(0, second + 30);
    json changed = records(text)[0];
    changed["value"] = 1;
    const std::string tampered = path("tampered.jsonl");
    std::ofstream(tampered) << changed.dump() << "\n";
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> messages;
        std::size_t written;  // with --allow-incomplete
    };
    const std::vector<Case> cases{
        {"a shard left out",
         {shards_[0], shards_[2]},
         {"kaz merge: shard 1/3: 7 indices have no line: 1-19\n"},
         13},
        {"a shard twice",
         {shards_[0], shards_[1], shards_[0], shards_[2]},
         {"kaz merge: shard 0/3: 7 indices have more than one line (0 of them differing but "
          "for wall time): 0-18\n"},
         20},
        {"a shard cut short",
         {shards_[0], torn, shards_[2]},
         {"torn.jsonl ends in an unfinished line of 30 bytes (a run killed while writing it), "
          "left out\n",
          "kaz merge: shard 1/3: 5 indices have no line: 7-19\n"},
         15},
        {"a line that differs",
         {shards_[0], shards_[1], shards_[2], tampered},
         {"kaz merge: shard 1/3: 1 index has more than one line (1 of them differing but for "
          "wall time): 1\n"},
         20},
    };
    for (const Case& c : cases) {
        const std::string out = path("incomplete.jsonl");
        std::vector<std::string> args = c.files;
        args.insert(args.end(), {"-o", out});
        Ran refused = merge(args);
        EXPECT_EQ(refused.exit_code, 1) << c.name << ": " << refused.err;
        for (const std::string& message : c.messages)
            EXPECT_NE(refused.err.find(message), std::string::npos)
                << c.name << ": " << refused.err;
        EXPECT_NE(refused.err.find("nothing written"), std::string::npos) << c.name;
        EXPECT_FALSE(fs::exists(out)) << c.name;

        args.insert(args.end(), {"--allow-incomplete", "--summary-json", path("s.json")});
        Ran allowed = merge(args);
        EXPECT_EQ(allowed.exit_code, 0) << c.name << ": " << allowed.err;
        std::vector<json> lines = records(read_file(out));
        EXPECT_EQ(lines.size(), c.written) << c.name;
        for (std::size_t i = 1; i < lines.size(); ++i)
            EXPECT_LT(lines[i - 1]["index"], lines[i]["index"]) << c.name;
        // The first line of an index is the one kept.
        if (!lines.empty() && c.files.back() == tampered) EXPECT_NE(lines[1]["value"], 1);
        EXPECT_EQ(json::parse(read_file(path("s.json")))["complete"], false) << c.name;
        fs::remove(out);
    }
}

// Lines of two runs, or lines that are not what kaz bench wrote, are refused with one line
// naming the file, the line and what is wrong, and nothing is written.
TEST_F(Merge, RefusesLinesOfAnotherRunOrNoRun) {
    const std::string other = path("other.jsonl");
    ASSERT_EQ(kaz(with({"--shard", "1/3", "--fuel", "2e9", "--out", other})).exit_code, 0);
    json line = records(read_file(shards_[1]))[0];
    auto file_of = [&](const std::string& name, const json& record) {
        std::ofstream(path(name)) << record.dump() << "\n";
        return path(name);
    };
    json wrong_shard = line;
    wrong_shard["shard"] = "0/3";
    json bad_shard = line;
    bad_shard["shard"] = "3/3";
    json beyond = line;
    beyond["index"] = 20;
    beyond["shard"] = nullptr;
    json no_run = line;
    no_run.erase("run");
    json other_size = line;
    other_size["instances"] = 21;
    json not_a_plugin = line;
    not_a_plugin["plugin_index"] = "1";
    json huge = line;
    huge["instances"] = std::uint64_t{1} << 40;
    struct Case {
        const char* name;
        std::string file;
        std::string message;
    };
    const std::vector<Case> cases{
        {"another run", other,
         "other.jsonl line 1 is of another run than " + shards_[0] +
             " line 1 (fuel 2000000000 against 1000000000000); give the files of one run"},
        {"index of another shard", file_of("wrong_shard.jsonl", wrong_shard),
         "wrong_shard.jsonl line 1 has index 1, which is not of the shard it names, 0/3"},
        {"no such shard", file_of("bad_shard.jsonl", bad_shard),
         "bad_shard.jsonl line 1 names shard \"3/3\", which is not I/N"},
        {"beyond the run", file_of("beyond.jsonl", beyond),
         "beyond.jsonl line 1 has index 20 of a run of 20 instances"},
        {"another size", file_of("other_size.jsonl", other_size),
         "other_size.jsonl line 1 says its run has 21 instances, " + shards_[0] +
             " line 1 20; the lines of one run all say the same"},
        {"not a plug-in index", file_of("not_a_plugin.jsonl", not_a_plugin),
         "not_a_plugin.jsonl line 1 has plugin_index \"1\", not an index below 1024"},
        {"a run too large to check", file_of("huge.jsonl", huge),
         "huge.jsonl line 1 is of a run of 1099511627776 instances; kaz merge checks runs of "
         "at most 4294967296"},
        {"no run", file_of("no_run.jsonl", no_run),
         "no_run.jsonl line 1 names no run, shard and instances"},
        {"not a result", file_of("text.jsonl", json("text")),
         "text.jsonl line 1 is not a JSON object"},
        {"no file", path("none.jsonl"), "cannot read " + path("none.jsonl")},
    };
    const std::string out = path("refused.jsonl");
    for (const Case& c : cases) {
        Ran ran = merge({c.file == path("huge.jsonl") ? c.file : shards_[0], c.file, "-o", out});
        kaz_host_test::expect_refused(ran, {c.name, {}, c.message.c_str()});
        EXPECT_FALSE(fs::exists(out)) << c.name;
    }
    // The summary is written beside the lines, never over them or an input.
    const std::string first = read_file(shards_[0]);
    for (const std::string& summary : {shards_[0], out}) {
        Ran ran = merge({shards_[0], shards_[1], shards_[2], "-o", out, "--summary-json", summary});
        kaz_host_test::expect_refused(
            ran, {"summary onto a file", {}, ("--summary-json " + summary + " is also").c_str()});
        EXPECT_EQ(read_file(shards_[0]), first);
        std::ofstream(out) << "";
    }
}

// A comparison sharded and merged has the summary of the whole comparison: each plug-in's
// figures and wins, ties and losses against the first.
TEST(MergeComparison, HasTheWholeComparisonsSummary) {
    const std::string dir = kaz_host_test::scratch_path("merge_comparison");
    fs::create_directories(dir);
    const std::vector<std::string> args{"bench",    "--track", track,      "--seeds",    "12",
                                        "--plugin", PLUGIN,    "--plugin", GREEDY_PLUGIN};
    Ran whole = kaz(args);
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    std::vector<std::string> files;
    for (const char* shard : {"0/2", "1/2"}) {
        files.push_back(dir + "/" + std::string(1, shard[0]) + ".jsonl");
        std::vector<std::string> sharded = args;
        sharded.insert(sharded.end(), {"--shard", shard, "--out", files.back()});
        ASSERT_EQ(kaz(sharded).exit_code, 0);
    }
    // Plug-in 1's line of index 5 lost.
    std::vector<json> second = records(read_file(files[1]));
    std::ofstream lacking(dir + "/lacking.jsonl");
    for (const json& line : second)
        if (line["index"] != 5 || line["plugin_index"] != 1) lacking << line.dump() << "\n";
    lacking.close();
    Ran merged = kaz({"merge", files[0], files[1]});
    ASSERT_EQ(merged.exit_code, 0) << merged.err;
    EXPECT_EQ(without_wall_time(records(merged.out)), without_wall_time(records(whole.out)));
    std::string figures = figures_of(merged.err, "kaz merge: 12 of 12 instances, 24 lines");
    EXPECT_NE(figures.find("plug-in 1 against plug-in 0:\n  value: 0 wins, 0 ties, 12 losses"),
              std::string::npos)
        << figures;
    // The same figures but for the wall time, which is of other solves.
    const std::regex wall("wall time: [^ ]*x");
    EXPECT_EQ(std::regex_replace(figures, wall, ""),
              std::regex_replace(figures_of(whole.err, "kaz bench: 12 of 12 instances"), wall, ""));
    Ran incomplete = kaz({"merge", files[0], dir + "/lacking.jsonl"});
    EXPECT_EQ(incomplete.exit_code, 1);
    EXPECT_NE(incomplete.err.find("kaz merge: shard 1/2, plug-in 1: 1 index has no line: 5\n"),
              std::string::npos)
        << incomplete.err;
    fs::remove_all(dir);
}

}  // namespace
