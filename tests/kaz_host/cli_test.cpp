/*
 * Runs the kaz executable as a child process, as a user or a script would, and checks its exit
 * code, standard output and standard error. Most tests pass an argument list to kaz(); those that
 * need a redirection or a resource limit build a shell command for run(). Tables of cases drive
 * the parameterised suites for refused input, command line mistakes, verdicts, fuel texts and exit
 * statuses. Files are made under scratch paths, and where one command reads what another wrote,
 * the order of the runs matters. Expected values come from the challenge library, sha256sum or
 * constants written in the tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kaz_challenges/knapsack.hpp"
#include "process.hpp"

namespace {

namespace knapsack = kaz_challenges::knapsack;
namespace fs = std::filesystem;
using kaz_host_test::BadInput;
using kaz_host_test::kaz;
using kaz_host_test::Ran;
using nlohmann::json;

// 64 hex digits, the exact length --seed takes; the bad-seed cases are made from it by adding or
// replacing one digit.
const std::string seed = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Writes a file for kaz to read and returns its path. The stream is a temporary, so it is flushed
// and closed at the end of its statement, before any child can open the file.
std::string write_scratch(const std::string& name, const std::string& text) {
    std::string path = kaz_host_test::scratch_path(name);
    std::ofstream(path) << text;
    return path;
}

// A --plugin that is no regular file is refused at once by every command that takes one: none
// waits for a FIFO's writer or reads a device without end.
TEST(Cli, APluginThatIsNoFileIsRefusedAtOnce) {
    const std::string fifo = kaz_host_test::scratch_path("plugin-fifo");
    const std::string folder = kaz_host_test::scratch_path("plugin-folder");
    const std::string lines = kaz_host_test::scratch_path("plugin-lines.jsonl");
    // mkfifo fails when the path already exists, so the removal at the end of the test also
    // matters to the next run that gets the same path.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder);
    // verify needs a results file that is in order, so that the plug-in is the only thing left to
    // refuse; this run uses the default plug-in to write one.
    Ran bench = kaz({"bench", "--track", "num_items=5,density=25", "--seeds", "1", "--out", lines});
    ASSERT_EQ(bench.exit_code, 0) << bench.err;
    const std::vector<std::vector<std::string>> commands = {
        {"solve", "--challenge", EXAMPLE_CHALLENGE},
        {"bench", "--track", "num_items=5,density=25", "--seeds", "1"},
        {"help"},
        {"verify", lines}};
    // The first element spells out its type because the list's element type is deduced from it;
    // the other braces then convert to the same pair.
    for (const auto& [plugin, kind] : {std::pair<std::string, std::string>{fifo, "a FIFO"},
                                       {"/dev/zero", "a device"},
                                       {folder, "a folder"}}) {
        // Taken by value: each round adds its own --plugin to the arguments, and the table must
        // stay as it was for the next plug-in.
        for (std::vector<std::string> args : commands) {
            args.insert(args.end(), {"--plugin", plugin});
            SCOPED_TRACE(args[0] + " " + plugin);
            Ran ran = kaz(args);
            EXPECT_EQ(ran.exit_code, 2);
            EXPECT_EQ(ran.out, "");
            // The message has to name both the path and what was found there, while its other
            // words are left free.
            EXPECT_NE(ran.err.find(plugin), std::string::npos) << ran.err;
            EXPECT_NE(ran.err.find(kind), std::string::npos) << ran.err;
        }
    }
    std::filesystem::remove(fifo);
    std::filesystem::remove(folder);
    std::filesystem::remove(lines);
}

// The expected text is the default plug-in's own, so this run shows that its output reaches
// standard output unchanged.
TEST(Cli, HelpPrintsWhatThePluginPrints) {
    Ran ran = kaz({"help"});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(ran.out, "No help information available.\n");
}

// Each case holds its name, the arguments for kaz and a text about the mistake, which
// expect_refused gets together with what the run gave.
class CliBadInput : public testing::TestWithParam<BadInput> {};

// Exit code 2 and one line on stderr saying what was wrong.
TEST_P(CliBadInput, ExitsWithOneLine) {
    // A copy, since GetParam() is const and the placeholders below are replaced in place.
    std::vector<std::string> args = GetParam().args;
    for (std::string& a : args) {
        // Arguments that start with @ stand for files written only when the case runs. The first
        // file breaks off inside an object, so it does not parse; the next one parses but holds
        // nothing beyond a seed two digits long.
        if (a == "@not-json") a = write_scratch("not_json", "{\"seed\": ");
        if (a == "@not-challenge") a = write_scratch("not_challenge", "{\"seed\": \"00\"}");
    }
    kaz_host_test::expect_refused(kaz(args), GetParam());
}

// The track in canonical form, valid and small, so that in the cases below the mistake lies
// elsewhere.
const std::string track = "num_items=5,density=25";

// The values sit right at the limits. The seeds have 3 digits, 65 digits, or 64 characters with
// one that is not hex. 4000000000 still fits 32 unsigned bits, but a matrix of 4-byte entries
// takes 4000000000 * 4000000000 * 4 = 64000000000000000000 bytes, more than 64 bits hold, so the
// size in the message must not be computed with wrapping. The fuel limit is the largest signed
// 64-bit number and the memory limit the largest unsigned one; each is tried with one more.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliBadInput,
    testing::Values(
        BadInput{"short_seed",
                 {"solve", "--seed", "abc", "--track", track},
                 "--seed must be exactly 64 hex digits"},
        BadInput{"long_seed",
                 {"solve", "--seed", seed + "0", "--track", track},
                 "--seed must be exactly 64 hex digits"},
        BadInput{"non_hex_seed",
                 {"generate", "--seed", "x" + seed.substr(1), "--track", track},
                 "--seed must be exactly 64 hex digits"},
        BadInput{"density_above_100",
                 {"generate", "--seed", seed, "--track", "num_items=5,density=101"},
                 "density"},
        // Refused before its lists are drawn, which alone take 32 GB.
        BadInput{"generate_too_many_items",
                 {"generate", "--seed", seed, "--track", "num_items=4000000000,density=25"},
                 "4000000000 items are too many: a 4000000000 x 4000000000 interaction matrix "
                 "needs 64000000000000000000 bytes"},
        BadInput{"solve_too_many_items",
                 {"solve", "--seed", seed, "--track", "num_items=4000000000,density=25"},
                 "items are too many"},
        BadInput{"malformed_track",
                 {"generate", "--seed", seed, "--track", "items=5"},
                 "invalid --track"},
        BadInput{"no_challenge", {"solve"}, "give the challenge"},
        BadInput{"two_challenges",
                 {"solve", "--challenge", EXAMPLE_CHALLENGE, "--seed", seed, "--track", track},
                 "excludes"},
        BadInput{"unreadable_challenge",
                 {"solve", "--challenge", "/nonexistent/challenge.json"},
                 "cannot read challenge file /nonexistent/challenge.json"},
        BadInput{"challenge_not_json", {"solve", "--challenge", "@not-json"}, "is not valid JSON"},
        BadInput{"not_a_challenge",
                 {"evaluate", "--challenge", "@not-challenge", "--items", "1"},
                 "is not a challenge"},
        BadInput{"negative_fuel",
                 {"solve", "--challenge", EXAMPLE_CHALLENGE, "--fuel", "-5"},
                 "--fuel: -5 is not in the range 0 to 9223372036854775807"},
        BadInput{"fuel_above_int64",
                 {"solve", "--challenge", EXAMPLE_CHALLENGE, "--fuel", "9223372036854775808"},
                 "--fuel: 9223372036854775808 is not in the range 0 to 9223372036854775807"},
        BadInput{"fuel_far_above_uint64",
                 {"solve", "--challenge", EXAMPLE_CHALLENGE, "--fuel", "1e400"},
                 "--fuel: 1e400 is not in the range 0 to 9223372036854775807"},
        BadInput{"fuel_in_hex",
                 {"solve", "--challenge", EXAMPLE_CHALLENGE, "--fuel", "0x10"},
                 "--fuel: '0x10' is not a whole number in decimal, such as 2000 or 2e3"},
        BadInput{"fuel_fraction",
                 {"solve", "--challenge", EXAMPLE_CHALLENGE, "--fuel", "1.5"},
                 "--fuel: '1.5' is not a whole number"},
        BadInput{"fuel_negative_exponent",
                 {"solve", "--challenge", EXAMPLE_CHALLENGE, "--fuel", "1e-3"},
                 "--fuel: '1e-3' is not a whole number"},
        BadInput{"fuel_empty",
                 {"solve", "--challenge", EXAMPLE_CHALLENGE, "--fuel", ""},
                 "--fuel: '' is not a whole number"},
        BadInput{"memory_limit_above_uint64",
                 {"solve", "--challenge", EXAMPLE_CHALLENGE, "--memory-limit",
                  "18446744073709551616"},
                 "--memory-limit: 18446744073709551616 is not in the range 0 to "
                 "18446744073709551615"},
        BadInput{"memory_limit_with_unit",
                 {"solve", "--challenge", EXAMPLE_CHALLENGE, "--memory-limit", "256MiB"},
                 "--memory-limit: '256MiB' is not a whole number"},
        BadInput{"missing_plugin",
                 {"solve", "--challenge", EXAMPLE_CHALLENGE, "--plugin", "/nonexistent/p.so"},
                 "plug-in not found: /nonexistent/p.so"},
        BadInput{"plugin_without_entry_point",
                 {"help", "--plugin", FAKE_NO_ENTRY_POINT},
                 "does not export entry_point"},
        BadInput{"no_selection",
                 {"evaluate", "--challenge", EXAMPLE_CHALLENGE},
                 "give the selection"},
        BadInput{"malformed_items",
                 {"evaluate", "--challenge", EXAMPLE_CHALLENGE, "--items", "1,x"},
                 "--items: 'x' is not a whole number in decimal, such as 2000 or 2e3, in '1,x' "
                 "(give item indices separated by commas, e.g. 1,2,3)"},
        BadInput{"fractional_item",
                 {"evaluate", "--challenge", EXAMPLE_CHALLENGE, "--items", "2,1.5"},
                 "--items: '1.5' is not a whole number"},
        BadInput{"malformed_solution",
                 {"evaluate", "--challenge", EXAMPLE_CHALLENGE, "--solution", "!!"},
                 "invalid --solution"},
        // The parser's own numbers for the formats are not names of them.
        BadInput{"format_by_number",
                 {"solve", "--challenge", EXAMPLE_CHALLENGE, "--format", "1"},
                 "--format: give detect, json or qkp, not '1'"}),
    [](const auto& info) { return std::string(info.param.name); });

// A mistake in the command line itself: the whole line printed, which names the mistake
// before anything it causes and points at the --help to read.
struct Mistake {
    // Also the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;
    // The message without the leading "kaz: " and the line feed, which the test adds.
    std::string line;
};
// googletest finds this by its argument type and prints the name in place of the struct's raw
// bytes. It must stay in the same namespace as the struct.
void PrintTo(const Mistake& c, std::ostream* os) { *os << c.name; }

class CliMistake : public testing::TestWithParam<Mistake> {};

// Compares standard error as a whole, so a second message or a usage text after the first line
// fails the test too.
TEST_P(CliMistake, IsNamedWithTheHelpToRead) {
    Ran ran = kaz(GetParam().args);
    EXPECT_EQ(ran.exit_code, 2);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "kaz: " + GetParam().line + "\n");
}

// Several cases hold more than one thing to complain about, and the expected line fixes which one
// wins: with --sed misspelt the seed is missing as well, yet only the spelling is reported. A
// suggestion appears only when a known option is close, so --bogus gets none, and neither does
// --fuel, which belongs to another subcommand.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliMistake,
    testing::Values(
        // --track alone would be reported as needing --seed.
        Mistake{"misspelt_option",
                {"solve", "--sed", seed, "--track", track},
                "--sed is not an option of kaz solve; did you mean --seed? "
                "(see kaz solve --help)"},
        Mistake{"misspelt_option_with_value",
                {"solve", "--chalenge=" EXAMPLE_CHALLENGE},
                "--chalenge is not an option of kaz solve; did you mean --challenge? "
                "(see kaz solve --help)"},
        Mistake{"abbreviated_option",
                {"solve", "--chal", EXAMPLE_CHALLENGE},
                "--chal is not an option of kaz solve; did you mean --challenge? "
                "(see kaz solve --help)"},
        Mistake{"unknown_option",
                {"solve", "--challenge", EXAMPLE_CHALLENGE, "--bogus"},
                "--bogus is not an option of kaz solve (see kaz solve --help)"},
        Mistake{"option_of_another_subcommand",
                {"evaluate", "--challenge", EXAMPLE_CHALLENGE, "--fuel", "5"},
                "--fuel is not an option of kaz evaluate (see kaz evaluate --help)"},
        Mistake{"option_before_the_subcommand",
                {"--seed", seed, "solve"},
                "--seed is not an option of kaz (see kaz --help)"},
        Mistake{"stray_argument",
                {"solve", "--challenge", EXAMPLE_CHALLENGE, "extra"},
                "unexpected argument 'extra': kaz solve takes options only, each with at most "
                "one value (see kaz solve --help)"},
        Mistake{"help_of_a_subcommand",
                {"help", "solve"},
                "kaz help takes no subcommand, it prints the plug-in's help; for the options "
                "of solve (see kaz solve --help)"},
        Mistake{"option_requirement",
                {"solve", "--challenge", EXAMPLE_CHALLENGE, "--seed", seed, "--track", track},
                "--challenge excludes --seed (see kaz solve --help)"},
        Mistake{"out_of_range",
                {"solve", "--challenge", EXAMPLE_CHALLENGE, "--fuel", "-1"},
                "--fuel: -1 is not in the range 0 to 9223372036854775807 "
                "(see kaz solve --help)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The list of subcommands grows, so only its start is checked.
TEST(Cli, SubcommandMistakesListTheSubcommands) {
    const std::string list = "help, solve, generate, evaluate";
    struct Case {
        std::vector<std::string> args;
        std::string start;
    };
    // The tail shared by the cases whose nearest subcommand is solve. It starts with the suggested
    // name, so each case supplies the text up to "did you mean ".
    const std::string solve = "solve? The subcommands are " + list;
    // Covers a misspelling alone, with options after it, and with --help on either side, then a
    // word close to nothing and an empty command line. In all of them the subcommand is what gets
    // reported.
    for (const Case& c : {Case{{"slove"}, "kaz: slove is not a subcommand of kaz; did you mean " +
                                              solve},
                          // Its options are not the mistake, nor are they options of kaz.
                          Case{{"solv", "--seed", seed, "--track", track},
                               "kaz: solv is not a subcommand of kaz; did you mean " + solve},
                          // Not the help of kaz: there is no such command to help with.
                          Case{{"becnh", "--help"}, "kaz: becnh is not a subcommand of kaz; did "
                                                    "you mean bench? The subcommands are " + list},
                          Case{{"--help", "slove"}, "kaz: slove is not a subcommand of kaz; did "
                                                    "you mean " + solve},
                          Case{{"frobnicate"}, "kaz: frobnicate is not a subcommand of kaz; the "
                                               "subcommands are " + list},
                          Case{{}, "kaz: give a subcommand: " + list}}) {
        Ran ran = kaz(c.args);
        EXPECT_EQ(ran.exit_code, 2);
        EXPECT_EQ(ran.out, "");
        // The start and the end are fixed and the rest of the list between them is free. The count
        // of line feeds then makes sure that nothing else was printed on further lines.
        EXPECT_TRUE(ran.err.starts_with(c.start)) << ran.err;
        EXPECT_TRUE(ran.err.ends_with(" (see kaz --help)\n")) << ran.err;
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
    }
}

// The options' texts in --help say what each takes, in the words of the command.
TEST(Cli, HelpSaysWhatEachOptionTakes) {
    struct Case {
        // A subcommand of kaz, run with --help as its only argument.
        std::string command;
        std::string option;  // the option's line starts so
        std::string says;    // the lines up to the next option hold this
    };
    for (const Case& c :
         {Case{"solve", "  --format detect|json|qkp=detect", "json, qkp (the standard QKP"},
          Case{"evaluate", "  --challenge FILE", "a JSON challenge or a QKP instance"},
          Case{"verify", "  --plugin FILE", "the one whose SHA-256 is its plugin_sha256"},
          Case{"bench", "  --plugin FILE", "the summary compares them with the first"}}) {
        SCOPED_TRACE(c.command + " " + c.option);
        Ran ran = kaz({c.command, "--help"});
        ASSERT_EQ(ran.exit_code, 0) << ran.err;
        // The line feed in front ties the match to the start of a line, so a mention of the option
        // inside another one's text is not taken for its entry.
        std::size_t at = ran.out.find("\n" + c.option);
        ASSERT_NE(at, std::string::npos) << ran.out;
        // Searching from at + 1 steps over the entry's own line start. For the last option there
        // is no next one: npos - at is still larger than what remains, and substr cuts it to the
        // end of the text.
        std::size_t next = ran.out.find("\n  -", at + 1);
        EXPECT_NE(ran.out.substr(at, next - at).find(c.says), std::string::npos) << ran.out;
        // Looks through the whole help text, not just the entry of this option.
        EXPECT_EQ(ran.out.find("ENUM"), std::string::npos) << ran.out;
    }
}

// Each way a command ends is in the exit statuses its --help lists.
TEST(Cli, HelpListsTheExitStatusOfEachOutcome) {
    struct Case {
        std::string command;
        // Begins with a space unless empty, because it is joined directly to the command.
        // Redirections work here as the shell reads the line.
        std::string arguments;  // run by bash after kaz and the command
        int exit_code;
    };
    // Goes into a shell line unquoted, which holds as neither the seed nor the track contains a
    // space or a character special to bash.
    const std::string generated = " --seed " + seed + " --track " + track;
    const std::string results = kaz_host_test::scratch_path("exit_status.jsonl");
    // The order counts: the bench case with --out writes the results file that the verify and
    // report cases after it read. Writing to /dev/full fails with "No space left on device", which
    // gives the cases of exit code 1 without filling a disk.
    const std::vector<Case> cases{
        {"help", "", 0},
        {"help", " >/dev/full", 1},
        {"help", " --plugin " FAKE_NO_ENTRY_POINT, 2},
        {"generate", generated + " >/dev/null", 0},
        {"generate", generated + " -o /dev/full", 1},
        {"generate", generated + " -o /nonexistent/c.json", 2},
        {"evaluate", " --challenge " EXAMPLE_CHALLENGE " --items 1", 0},
        {"evaluate", " --challenge " EXAMPLE_CHALLENGE " --items 1 >/dev/full", 1},
        {"evaluate", " --challenge /nonexistent/c.json --items 1", 2},
        {"bench", " --track " + track + " --seeds 2 --out " + results + " 2>/dev/null", 0},
        {"bench", " --track " + track + " --seeds 2 >/dev/full", 1},
        {"bench", " --track " + track, 2},
        {"verify", " " + results, 0},
        {"verify", " /nonexistent/r.jsonl", 2},
        {"report", " " + results + " >/dev/null", 0},
        {"report", " " + results + " -o /dev/full", 1},
        {"report", " /nonexistent/r.jsonl", 2},
    };
    // Looks for the code only from the "Exit status" heading on, so numbers in the options' texts
    // do not count. The pattern wants a non-digit or an edge on both sides: 1 is found in "1
    // failed" but not in "12" or "21".
    auto listed = [](const std::string& help, int code) {
        std::size_t at = help.find("Exit status");
        if (at == std::string::npos) return false;
        const std::regex number("(^|[^0-9])" + std::to_string(code) + "([^0-9]|$)");
        return std::regex_search(help.substr(at), number);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + c.arguments);
        // KAZ_EXE is a string literal that joins with the space after it at compile time; the
        // result is then added to the std::string.
        Ran ran = kaz_host_test::run({"/bin/bash", "-c", KAZ_EXE " " + c.command + c.arguments});
        EXPECT_EQ(ran.exit_code, c.exit_code) << ran.err;
        Ran help = kaz({c.command, "--help"});
        // Checked against the help of the same command, so an exit code documented only for
        // another one does not pass.
        EXPECT_TRUE(listed(help.out, c.exit_code)) << help.out;
    }
    fs::remove(results);
}

TEST(Cli, VersionNamesTheDefaultPluginByItsDigest) {
    // sha256sum prints the 64 hex digits first and the file name after them, hence the cut to 64
    // characters below.
    Ran digest = kaz_host_test::run({"/usr/bin/sha256sum", PLUGIN});
    ASSERT_EQ(digest.exit_code, 0) << digest.err;
    Ran ran = kaz({"--version"});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(ran.out, std::string("kaz ") + KAZ_VERSION + "\nplug-in " + PLUGIN + " sha256 " +
                           digest.out.substr(0, 64) + "\n");
    EXPECT_EQ(ran.err, "");
}

// A copy of kaz in a folder without lib/ beside it has no default plug-in to name.
TEST(Cli, VersionWithoutTheDefaultPluginFails) {
    const fs::path dir = kaz_host_test::scratch_path("lone_kaz");
    fs::create_directories(dir / "bin");
    // copy_file carries the permissions along with the contents, so the copy can be executed.
    fs::copy_file(KAZ_EXE, dir / "bin" / "kaz");
    Ran ran = kaz_host_test::run({(dir / "bin" / "kaz").string(), "--version"});
    // Removed before the checks, as they need only what the run returned. The paths below are
    // compared as text and need not exist any more.
    fs::remove_all(dir);
    EXPECT_EQ(ran.exit_code, 1);
    // The version line is still printed in full; only the plug-in's line is replaced by the error
    // on standard error.
    EXPECT_EQ(ran.out, std::string("kaz ") + KAZ_VERSION + "\n");
    EXPECT_EQ(ran.err, "kaz: SHA-256 of the default plug-in: cannot read " +
                           (dir / "lib" / "libkaz_native_knapsack.so").string() +
                           ": No such file or directory\n");
}

TEST(Cli, GenerateWritesTheGeneratedChallenge) {
    // The same seed and track go through the library in this process, which gives the challenge
    // that the text printed by kaz must read back to.
    knapsack::Seed bytes = *knapsack::seed_from_hex(seed);
    knapsack::Challenge expected = knapsack::generate_instance(bytes, knapsack::Track{12, 40});

    Ran ran = kaz({"generate", "--seed", seed, "--track", "num_items=12,density=40"});
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(knapsack::challenge_from_json(ran.out), expected);

    std::string file = kaz_host_test::scratch_path("generated.json");
    // With -o the challenge goes to the file alone and standard output stays empty.
    Ran to_file =
        kaz({"generate", "--seed", seed, "--track", "num_items=12,density=40", "-o", file});
    ASSERT_EQ(to_file.exit_code, 0) << to_file.err;
    EXPECT_EQ(to_file.out, "");
    std::ifstream written(file);
    const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    // Byte for byte the same as on standard output, including the end of the text, which a
    // comparison of the parsed challenges would not show.
    EXPECT_EQ(text, ran.out);
    EXPECT_EQ(knapsack::challenge_from_json(text), expected);
}

// The evaluator's texts and values, computed by hand for examples/challenge.json.
struct Evaluated {
    const char* name;
    // The text handed to --items: indices separated by commas, where an empty text selects
    // nothing.
    const char* items;
    // The whole verdict: "value" when the selection is valid, "error" when it is not.
    json expected;
};
void PrintTo(const Evaluated& c, std::ostream* os) { *os << c.name; }

class CliEvaluate : public testing::TestWithParam<Evaluated> {};

// An invalid selection is a verdict like any other, so the exit code is 0 for all the cases. The
// output is compared as parsed JSON, which leaves spacing and key order free.
TEST_P(CliEvaluate, PrintsTheVerdict) {
    Ran ran = kaz({"evaluate", "--challenge", EXAMPLE_CHALLENGE, "--items", GetParam().items});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(json::parse(ran.out), GetParam().expected);
}

// The capacity is 50 and a selection may fill it exactly. "3,0" shows that indices need not be
// sorted. Item 5 is already out of bounds, so 7 is too, and "7,7" breaks two rules at once: the
// expected text shows that the duplicate is reported first.
INSTANTIATE_TEST_SUITE_P(
    Example, CliEvaluate,
    testing::Values(
        Evaluated{"empty", "", {{"valid", true}, {"value", 0}}},
        Evaluated{"pair", "3,0", {{"valid", true}, {"value", 77}}},
        Evaluated{"at_capacity", "0,3,4", {{"valid", true}, {"value", 87}}},
        Evaluated{"best", "2,3", {{"valid", true}, {"value", 105}}},
        Evaluated{"over_capacity", "0,2,3",
                  {{"valid", false}, {"error", "Total weight (55) exceeded max weight (50)"}}},
        Evaluated{"out_of_bounds", "5", {{"valid", false}, {"error", "Item (5) is out of bounds"}}},
        Evaluated{"duplicate", "7,7", {{"valid", false}, {"error", "Duplicate items selected."}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cli, EvaluateReadsTheSolutionTextForm) {
    // The items of the "best" case in the other order, encoded by the library, so the value must
    // again be 105.
    std::string text = knapsack::solution_to_text(knapsack::Solution{{3, 2}});
    Ran ran = kaz({"evaluate", "--challenge", EXAMPLE_CHALLENGE, "--solution", text});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(json::parse(ran.out), (json{{"valid", true}, {"value", 105}}));
}

// The digest as the system's own sha256sum computes it.
std::string sha256sum(const std::string& path) {
    // If the tool fails its output is empty, and so is the digest returned, which then equals no
    // real one in the callers' checks.
    Ran ran = kaz_host_test::run({"/usr/bin/sha256sum", path});
    return ran.out.substr(0, 64);
}

TEST(Cli, SolvePrintsTheWholeRecord) {
    Ran ran = kaz({"solve", "--challenge", EXAMPLE_CHALLENGE, "--fuel", "5000000"});
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    json result = json::parse(ran.out);
    EXPECT_EQ(result["status"], "solved");
    EXPECT_EQ(result["error"], nullptr);
    // The selection is given twice, as a list and in the text form, and both must decode to the
    // same solution.
    knapsack::Solution reported{result["items"].get<std::vector<std::uint64_t>>()};
    EXPECT_EQ(knapsack::solution_from_text(result["solution"].get<std::string>()), reported);
    EXPECT_EQ(result["value"], 105);  // the example's best selection, {2, 3}
    std::int64_t consumed = result["fuel_consumed"].get<std::int64_t>();
    EXPECT_GT(consumed, 0);
    // Consumed and remaining fuel must add up to the budget, 5000000.
    EXPECT_EQ(result["fuel_remaining"], 5000000 - consumed);
    EXPECT_EQ(result["fuel"], 5000000);
    // Decimal digits in a string, so readers that hold numbers as doubles cannot round it.
    std::string signature = result["runtime_signature"].get<std::string>();
    // Converting to a number and back must give the same characters, which rules out leading
    // zeros, a sign, spaces and anything after the digits.
    EXPECT_EQ(std::to_string(std::stoull(signature)), signature);
    EXPECT_EQ(result["memory"]["current"], 0);
    EXPECT_GT(result["memory"]["total"].get<std::int64_t>(), 0);
    // Only the presence of the key is checked, whatever its value.
    EXPECT_TRUE(result["memory"].contains("max"));
    EXPECT_EQ(result["plugin"], PLUGIN);
    // The digest is of the plug-in file itself, computed by a separate program rather than by
    // kaz's own code.
    EXPECT_EQ(result["plugin_sha256"], sha256sum(PLUGIN));
    EXPECT_EQ(result["plugin_stdout"], nullptr);
    EXPECT_EQ(result["plugin_stderr"], nullptr);
    EXPECT_EQ(result["challenge_file"], EXAMPLE_CHALLENGE);
    EXPECT_EQ(result["challenge_sha256"], sha256sum(EXAMPLE_CHALLENGE));
    for (const char* unset : {"timeout_seconds", "memory_limit_bytes", "hyperparameters"})
        EXPECT_EQ(result[unset], nullptr) << unset;
}

TEST(Cli, SolveFromSeedMatchesSolveFromTheGeneratedFile) {
    std::string file = kaz_host_test::scratch_path("to_solve.json");
    // Must succeed before the first solve, which reads the file it writes.
    ASSERT_EQ(kaz({"generate", "--seed", seed, "--track", "num_items=30,density=25", "-o", file})
                  .exit_code,
              0);
    json from_file = json::parse(kaz({"solve", "--challenge", file}).out);
    json from_seed =
        json::parse(kaz({"solve", "--seed", seed, "--track", "num_items=30,density=25"}).out);
    EXPECT_EQ(from_file["challenge_file"], file);
    EXPECT_EQ(from_file["challenge_sha256"], sha256sum(file));
    EXPECT_EQ(from_seed["seed"], seed);
    EXPECT_EQ(from_seed["track"], "num_items=30,density=25");
    // These fields say where the challenge came from and are the ones allowed to differ. They are
    // checked above and then erased, so that comparing the rest covers every other field at once,
    // fuel and runtime signature included.
    for (const char* field : {"challenge_file", "challenge_sha256"}) from_file.erase(field);
    for (const char* field : {"seed", "track"}) from_seed.erase(field);
    EXPECT_EQ(from_seed, from_file);
}

TEST(Cli, EmptyHyperparameterTextIsHandedOver) {
    // An empty text is not the same as leaving the option out: it reaches the plug-in, which
    // panics on it, and the exit code is that of a plug-in error.
    Ran empty = kaz({"solve", "--challenge", EXAMPLE_CHALLENGE, "--hyperparameters", ""});
    EXPECT_EQ(empty.exit_code, 1) << empty.err;
    json result = json::parse(empty.out);
    EXPECT_EQ(result["status"], "error");
    EXPECT_EQ(result["error"], "Panic occurred calling solve_challenge");
    EXPECT_EQ(result["items"], nullptr);
    // Recorded as the empty text that was given, while a solve without the option has null here.
    EXPECT_EQ(result["hyperparameters"], "");
    // The panic's report is kept in the result, not passed on to our standard error.
    EXPECT_EQ(empty.err, "");
    std::string report = result["plugin_stderr"]["text"].get<std::string>();
    EXPECT_NE(report.find("panicked at"), std::string::npos) << report;
    // The byte count equals the length of the kept text, so for a report of this size nothing was
    // cut off.
    EXPECT_EQ(result["plugin_stderr"]["bytes"], report.size());

    // The counterpart: with an empty object the same challenge is solved, so it was the empty text
    // that caused the panic.
    Ran object = kaz({"solve", "--challenge", EXAMPLE_CHALLENGE, "--hyperparameters", "{}"});
    EXPECT_EQ(json::parse(object.out)["status"], "solved");
}

// With a budget of 1 the first commit stops the plug-in before any signature is folded in,
// so it prints the built-in seed, 0x6b617a5f6d657465.
TEST(Cli, SolveReportsRunningOutOfFuel) {
    Ran ran = kaz({"solve", "--challenge", EXAMPLE_CHALLENGE, "--fuel", "1"});
    EXPECT_EQ(ran.exit_code, 3) << ran.err;
    json result = json::parse(ran.out);
    EXPECT_EQ(result["status"], "out_of_fuel");
    EXPECT_EQ(result["runtime_signature"], "7737600185075070053");
    // The budget is reported as used up whole, with nothing left and no negative remainder.
    EXPECT_EQ(result["fuel_consumed"], 1);
    EXPECT_EQ(result["fuel_remaining"], 0);
    // A run stopped by its fuel has no selection and no memory figures to report.
    EXPECT_EQ(result["items"], nullptr);
    EXPECT_EQ(result["memory"], nullptr);
    EXPECT_EQ(result["plugin_sha256"], sha256sum(PLUGIN));
}

// A budget below what the example needs is used up whole, so fuel_consumed shows the number
// read.
struct FuelText {
    // The argument as typed. It also labels the case in failure messages, through PrintTo.
    const char* text;
    std::int64_t fuel;
};
void PrintTo(const FuelText& c, std::ostream* os) { *os << c.text; }

class CliFuelText : public testing::TestWithParam<FuelText> {};

// The exit code must be 3 for every text, so each budget in the table has to stay below what the
// example challenge needs.
TEST_P(CliFuelText, IsReadAsDecimal) {
    Ran ran = kaz({"solve", "--challenge", EXAMPLE_CHALLENGE, "--fuel", GetParam().text});
    ASSERT_EQ(ran.exit_code, 3) << ran.err;
    json result = json::parse(ran.out);
    EXPECT_EQ(result["status"], "out_of_fuel");
    EXPECT_EQ(result["fuel_consumed"], GetParam().fuel);
}

// "010" is 10 and not octal 8. A fraction or a negative exponent is accepted when the result is
// whole: 2.50e1 is 25 and 300e-2 is 3, while 1.5 and 1e-3 are refused among the bad inputs. No
// name generator is given, since a text such as "-0" cannot be part of a test name; the cases are
// numbered instead.
INSTANTIATE_TEST_SUITE_P(Texts, CliFuelText,
                         testing::Values(FuelText{"010", 10}, FuelText{"0", 0},
                                         FuelText{"-0", 0}, FuelText{"+7", 7},
                                         FuelText{"2.5e3", 2500}, FuelText{"1E3", 1000},
                                         FuelText{"2.50e1", 25}, FuelText{"300e-2", 3},
                                         FuelText{"0.0e5", 0}));

TEST(Cli, LargestFuelIsAccepted) {
    // The first and last texts are the same number, 2 to the power 63 minus 1. A double has 53
    // bits of precision and would round it up to 9223372036854775808, which is out of range, so
    // the digits must be read exactly even with an exponent.
    for (const char* fuel : {"9223372036854775807", "1e12", "9.223372036854775807e18"}) {
        Ran ran = kaz({"solve", "--challenge", EXAMPLE_CHALLENGE, "--fuel", fuel});
        ASSERT_EQ(ran.exit_code, 0) << fuel << ": " << ran.err;
        EXPECT_EQ(json::parse(ran.out)["status"], "solved") << fuel;
    }
}

// Each outcome of a solve has its own exit status, so that scripts can tell them apart.
struct ExitCase {
    const char* name;
    // Added after the example challenge. A last element of ">/dev/full" is no argument but asks
    // for the run to go through a shell with that redirection.
    std::vector<std::string> args;
    int exit_code;
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class SolveExitStatus : public testing::TestWithParam<ExitCase> {};

TEST_P(SolveExitStatus, TellsTheOutcome) {
    std::vector<std::string> args = {"solve", "--challenge", EXAMPLE_CHALLENGE};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    Ran ran;
    // back() has an element even when the case adds nothing, because the three fixed arguments are
    // there.
    if (args.back() == ">/dev/full") {
        std::string command = KAZ_EXE;
        // Stops one short of the end to leave out the redirection, which is added unquoted below.
        // The single quotes keep each argument whole, provided that none contains a single quote
        // itself.
        for (std::size_t i = 0; i + 1 < args.size(); ++i) command += " '" + args[i] + "'";
        ran = kaz_host_test::run({"/bin/sh", "-c", command + " >/dev/full"});
        EXPECT_EQ(ran.err, "kaz: cannot write the result to standard output: No space left on "
                           "device\n");
    } else {
        ran = kaz(args);
    }
    EXPECT_EQ(ran.exit_code, GetParam().exit_code) << ran.out << ran.err;
}

// The last case has the same fuel as "out_of_fuel" but ends with 8 instead of 3: when the result
// cannot be written, that failure decides the exit code.
INSTANTIATE_TEST_SUITE_P(
    Cli, SolveExitStatus,
    testing::Values(ExitCase{"solved", {}, 0},
                    ExitCase{"plugin_error", {"--hyperparameters", "[]"}, 1},
                    ExitCase{"bad_usage", {"--fuel", "-3"}, 2},
                    ExitCase{"out_of_fuel", {"--fuel", "1000"}, 3},
                    ExitCase{"crashed", {"--plugin", FAKE_ABORT}, 4},
                    ExitCase{"out_of_memory", {"--memory-limit", "100"}, 6},
                    ExitCase{"unwritable_result", {"--fuel", "1000", ">/dev/full"}, 8}),
    [](const auto& info) { return std::string(info.param.name); });

// When kaz itself fails, not the plug-in nor the input, each command says why and exits with
// its own code for that: 8 for solve, whose 1 is the plug-in's error, 1 for the others.
TEST(Cli, KazFailingItselfIsEachCommandsOwnExitCode) {
    struct Case {
        const char* name;
        std::string command;  // run by bash
        int exit_code;
        // What standard error has to start with; anything may follow it.
        std::string message_part;
    };
    const std::string kaz_exe = KAZ_EXE;
    const std::string full = "No space left on device";
    const std::string result_file = kaz_host_test::scratch_path("kaz_failure.json");
    // The process may have 2 GB; the matrix of 22360 items takes just under that, so it passes
    // the check of its size and then cannot be allocated beside the process's own memory.
    const std::string limited = "/usr/bin/prlimit --as=2000000000 " + kaz_exe;
    // 22360 * 22360 entries of 4 bytes are 1999878400 bytes, only 121600 below the limit of
    // 2000000000. A change to either number has to keep the matrix under the limit but too large
    // to fit beside the program.
    const std::string huge = " --seed " + seed + " --track num_items=22360,density=25";
    const std::string no_memory = "kaz: out of memory; an instance of n items needs about";
    // In "report_unwritable" the && lets report run only after a solve that exited with 0. Both
    // write to the same standard error, so the solve must also print nothing there for the message
    // to come first.
    const std::vector<Case> cases{
        {"help_unwritable", kaz_exe + " help >/dev/full", 1,
         "kaz: cannot write the result to standard output: " + full},
        {"usage_unwritable", kaz_exe + " solve --help >/dev/full", 1,
         "kaz: cannot write the result to standard output: " + full},
        {"generate_unwritable",
         kaz_exe + " generate --seed " + seed + " --track num_items=5,density=25 -o /dev/full",
         1, "kaz: cannot write /dev/full: " + full},
        {"evaluate_unwritable",
         kaz_exe + " evaluate --challenge " + EXAMPLE_CHALLENGE + " --items 1 >/dev/full", 1,
         "kaz: cannot write the result to standard output: " + full},
        {"report_unwritable",
         kaz_exe + " solve --challenge " + EXAMPLE_CHALLENGE + " >" + result_file + " && " +
             kaz_exe + " report " + result_file + " -o /dev/full",
         1, "kaz: cannot write /dev/full: " + full},
#ifndef KAZ_SANITIZED  // the address sanitizer needs more address space than the limit leaves
        {"solve_out_of_memory", limited + " solve" + huge, 8, no_memory},
        {"generate_out_of_memory", limited + " generate" + huge, 1, no_memory},
#endif
    };
    // The commands go through bash for their redirections, and SCOPED_TRACE adds the case's name
    // to a failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ran ran = kaz_host_test::run({"/bin/bash", "-c", c.command});
        EXPECT_EQ(ran.exit_code, c.exit_code) << ran.err;
        EXPECT_TRUE(ran.err.starts_with(c.message_part)) << ran.err;
    }
    fs::remove(result_file);
}

TEST(Cli, CrashedSolveKeepsThePluginsStandardError) {
    // This plug-in ends its process by a crash, yet kaz itself must survive to print a whole JSON
    // result.
    Ran ran = kaz({"solve", "--challenge", EXAMPLE_CHALLENGE, "--plugin", FAKE_ABORT});
    EXPECT_EQ(ran.exit_code, 4);
    json result = json::parse(ran.out);
    EXPECT_EQ(result["status"], "crashed");
    // Compared exactly, so what the plug-in wrote before it crashed is neither lost nor mixed with
    // other text.
    EXPECT_EQ(result["plugin_stderr"]["text"], "fake plug-in: giving up\n");
}

// Bytes of the user's that are not UTF-8, or are control characters, reach the terminal
// escaped, and a result names a plug-in whose path is not UTF-8 with U+FFFD in its place.
TEST(Cli, TextsThatAreNotUtf8AreEscapedOrReplaced) {
    // The name holds a byte that is not valid UTF-8 and an escape sequence that would turn a
    // terminal's text red. No such file is made, so the error message has to quote the name.
    std::string bad_name = kaz_host_test::scratch_path("bad\xff\x1b[31m.json");
    Ran missing = kaz({"evaluate", "--challenge", bad_name, "--items", "1"});
    EXPECT_EQ(missing.exit_code, 2);
    // The doubled backslashes make this the visible text \xff and \x1b. The next check makes sure
    // that the raw escape byte is not printed as well.
    EXPECT_NE(missing.err.find("bad\\xff\\x1b[31m.json"), std::string::npos) << missing.err;
    EXPECT_EQ(missing.err.find('\x1b'), std::string::npos) << missing.err;

    std::string plugin = kaz_host_test::scratch_path("plugin\xfe.so");
    // A working copy under the odd name, so the solve succeeds and the name's effect on the result
    // is all that is tested.
    std::filesystem::copy_file(PLUGIN, plugin);
    Ran solved = kaz({"solve", "--challenge", EXAMPLE_CHALLENGE, "--plugin", plugin});
    // Removed before the ASSERT, which would leave the test on failure and the file behind.
    std::filesystem::remove(plugin);
    ASSERT_EQ(solved.exit_code, 0) << solved.err;
    json result = json::parse(solved.out);
    EXPECT_EQ(result["status"], "solved");
    std::string shown = result["plugin"];
    // EF BF BD is U+FFFD in UTF-8. It stands in for the single byte FE, which never occurs in
    // UTF-8, and the rest of the name is kept.
    EXPECT_TRUE(shown.ends_with("plugin\xEF\xBF\xBD.so")) << shown;
}

// A challenge whose totals can pass the signed 32-bit range is said to be one, on stderr and
// in the result, while its value keeps the wrapping arithmetic.
TEST(Cli, TotalsThatMayWrapAreSaidToBeSo) {
    // Both items weigh 1 and the capacity is 2, so they may be chosen together. Their values add
    // up to 2147483648, one above the signed 32-bit range, which wraps to -2147483648; the verdict
    // expected below shows 0. The raw string is split in two to put the seed in between.
    std::string path = write_scratch(
        "may_wrap.json",
        R"({"seed":")" + seed + R"(","num_items":2,"max_weight":2,"weights":[1,1],)"
        R"("values":[2147483647,1],"interaction_values":[[0,0],[0,0]]})");
    Ran evaluated = kaz({"evaluate", "--challenge", path, "--items", "0,1"});
    EXPECT_EQ(evaluated.exit_code, 0) << evaluated.err;
    // The selection stays valid and the exit code 0: the mark is a notice beside the value, not an
    // error.
    EXPECT_EQ(json::parse(evaluated.out),
              (json{{"valid", true}, {"value", 0}, {"value_may_wrap", true}}));
    EXPECT_NE(evaluated.err.find("kaz: warning: a selection of this challenge can be worth more "
                                 "than 2147483647"),
              std::string::npos)
        << evaluated.err;

    // solve carries the same mark in its result and a warning on standard error, as evaluate does.
    Ran solved = kaz({"solve", "--challenge", path});
    json result = json::parse(solved.out);
    EXPECT_EQ(result["value_may_wrap"], true);
    EXPECT_NE(solved.err.find("warning"), std::string::npos);
    // An ordinary challenge carries no mark.
    json plain = json::parse(kaz({"solve", "--challenge", EXAMPLE_CHALLENGE}).out);
    // The key is left out altogether rather than set to false, hence the check with contains.
    EXPECT_FALSE(plain.contains("value_may_wrap"));
    std::filesystem::remove(path);
}

}  // namespace
