// `kaz verify` finds what it needs from the lines themselves: the plug-in each line names
// (when it is still that file), challenge files relative to another folder (--base-dir), and
// the lines of one shard (--shard).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
using nlohmann::json;

const std::string track = "num_items=30,density=50";

class VerifyFromLines : public testing::Test {
protected:
    void SetUp() override {
        dir_ = kaz_host_test::scratch_path("verify_from_lines");
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};

// Without --plugin each line runs with the plug-in file it names, the default one or not;
// a file that is no longer the plug-in that made the line is named and not run.
TEST_F(VerifyFromLines, RunEachLineWithThePluginItNames) {
    const std::string plugin = path("libcopy.so");
    fs::copy_file(GREEDY_PLUGIN, plugin);
    const std::string out = path("greedy.jsonl");
    ASSERT_EQ(kaz({"bench", "--track", track, "--seeds", "4", "--plugin", PLUGIN, "--plugin",
                   plugin, "--out", out})
                  .exit_code,
              0);
    Ran agreed = kaz({"verify", out});
    EXPECT_EQ(agreed.exit_code, 0) << agreed.out << agreed.err;
    EXPECT_NE(agreed.err.find("8 of 8 lines: 8 agree"), std::string::npos) << agreed.err;

    const std::string digest = records(read_file(out))[1]["plugin_sha256"];
    fs::copy_file(PLUGIN, plugin, fs::copy_options::overwrite_existing);
    Ran changed = kaz({"verify", out});
    EXPECT_EQ(changed.exit_code, 1);
    std::vector<json> differences = records(changed.out);
    ASSERT_EQ(differences.size(), 4u) << changed.out;
    EXPECT_EQ(differences[0]["line"], 2);
    EXPECT_EQ(differences[0]["field"], "plugin_sha256");
    EXPECT_EQ(differences[0]["recorded"], digest);
    EXPECT_EQ(differences[0]["found"], records(read_file(out))[0]["plugin_sha256"]);
    EXPECT_EQ(differences[0]["error"], "the plug-in the line names, " + plugin +
                                           ", is another file now; give the one that made it "
                                           "with --plugin");
    EXPECT_NE(changed.err.find("4 agree, 0 differ, 4 could not be run again"), std::string::npos)
        << changed.err;

    // Unconfined, only plug-ins named on the command line run.
    kaz_host_test::expect_refused(kaz({"verify", out, "--no-sandbox"}),
                                  {"unconfined", {}, "--no-sandbox runs the plug-ins unconfined"});
    // Given with --plugin, only those are used.
    Ran given = kaz({"verify", out, "--plugin", GREEDY_PLUGIN});
    EXPECT_EQ(given.exit_code, 1);
    EXPECT_NE(given.err.find("4 agree, 0 differ, 4 could not be run again"), std::string::npos)
        << given.err;
    fs::remove(plugin);
    Ran gone = kaz({"verify", out});
    ASSERT_EQ(records(gone.out).size(), 4u) << gone.out;
    EXPECT_EQ(records(gone.out)[0]["found"], nullptr);
    EXPECT_NE(records(gone.out)[0]["error"].get<std::string>().find("cannot be read"),
              std::string::npos)
        << gone.out;
}

// Relative file names are relative to the folder the bench ran in; from another folder,
// --base-dir names it.
TEST_F(VerifyFromLines, ResolveRelativeFilesFromTheBaseDir) {
    fs::create_directories(path("run/instances"));
    fs::copy_file(EXAMPLE_CHALLENGE, path("run/instances/example.json"));
    fs::copy_file(fs::path(QKP_DATA_DIR) / "jeu_100_25_1.txt", path("run/instances/jeu.txt"));
    Ran bench = kaz_host_test::run({"/bin/sh", "-c",
                                    "cd '" + path("run") + "' && '" + KAZ_EXE +
                                        "' bench --instances instances --out ../lines.jsonl"});
    ASSERT_EQ(bench.exit_code, 0) << bench.err;
    const std::string lines = path("lines.jsonl");
    ASSERT_EQ(records(read_file(lines))[0]["file"], "instances/example.json");

    Ran elsewhere = kaz({"verify", lines});
    EXPECT_EQ(elsewhere.exit_code, 1);
    std::vector<json> differences = records(elsewhere.out);
    ASSERT_EQ(differences.size(), 2u) << elsewhere.out;
    EXPECT_EQ(differences[0]["field"], "challenge_file");
    EXPECT_NE(differences[0]["error"].get<std::string>().find("give --base-dir"), std::string::npos)
        << elsewhere.out;

    Ran based = kaz({"verify", lines, "--base-dir", path("run")});
    EXPECT_EQ(based.exit_code, 0) << based.out << based.err;
    EXPECT_NE(based.err.find("2 of 2 lines: 2 agree"), std::string::npos) << based.err;
}

// --shard I/N checks the lines of the indices i with i mod N = I, and only those; lines
// without an index go by their place.
TEST_F(VerifyFromLines, OfAShardCheckOnlyItsLines) {
    const std::string out = path("lines.jsonl");
    ASSERT_EQ(kaz({"bench", "--track", track, "--seeds", "6", "--out", out}).exit_code, 0);
    std::vector<json> lines = records(read_file(out));
    lines[2]["value"] = 1;
    std::ofstream file(out, std::ios::trunc);
    for (const json& line : lines) file << line.dump() << "\n";
    file.close();
    Ran odd = kaz({"verify", out, "--shard", "1/2"});
    EXPECT_EQ(odd.exit_code, 0) << odd.out << odd.err;
    EXPECT_NE(odd.err.find("3 of 3 lines: 3 agree"), std::string::npos) << odd.err;
    Ran even = kaz({"verify", out, "--shard", "0/2"});
    EXPECT_EQ(even.exit_code, 1);
    ASSERT_EQ(records(even.out).size(), 1u) << even.out;
    EXPECT_EQ(records(even.out)[0]["index"], 2);

    const std::string solves = path("solves.jsonl");
    std::ofstream solved(solves);
    for (const char* seed : {"1", "2", "3"})
        solved << kaz({"solve", "--seed", std::string(64, seed[0]), "--track", track}).out;
    solved.close();
    Ran second = kaz({"verify", solves, "--shard", "1/3"});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_NE(second.err.find("1 of 1 lines: 1 agree"), std::string::npos) << second.err;
    kaz_host_test::expect_refused(kaz({"verify", out, "--shard", "2/2"}),
                                  {"shard beyond", {}, "--shard I"});
}

}  // namespace
