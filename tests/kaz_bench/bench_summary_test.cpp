// The summary `kaz bench` writes to standard error, checked against figures worked out here
// from the JSON lines of the same run: counts by status, value and fuel figures, and the gap
// table of literature instances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "process.hpp"

namespace {

namespace fs = std::filesystem;
using kaz_host_test::kaz;
using kaz_host_test::Ran;
using kaz_host_test::records;
using nlohmann::json;

// The attribute has the compiler check the arguments against the pattern, which is argument 1,
// with the values starting at argument 2.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 255 characters is cut off by vsnprintf, not written past the buffer. The summary's
// lines stay well below that.
std::string format(const char* pattern, ...) {
    char buffer[256];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    return buffer;
}

// The numbers seen for one figure or one group of instances. None of the three functions handles
// an empty list: mean would divide zero by zero, and min and max would dereference the end
// iterator. So callers test `seen` first, or use a group that exists because a number was pushed
// into it.
struct Figures {
    std::vector<double> seen;
    double mean() const {
        double sum = 0;
        for (double v : seen) sum += v;
        return sum / static_cast<double>(seen.size());
    }
    double min() const { return *std::min_element(seen.begin(), seen.end()); }
    double max() const { return *std::max_element(seen.begin(), seen.end()); }
};

// Field `key` of a line, null when the line has none (an unreadable file's line has few).
json field(const json& line, const char* key) {
    // Looks the key up with find because operator[] on a const json must not be given a key that
    // is missing.
    auto found = line.find(key);
    return found == line.end() ? json(nullptr) : *found;
}

// The summary's lines after the first, as they follow from `lines`.
std::vector<std::string> summary_of(const std::vector<json>& lines, bool literature) {
    // The map keeps the names sorted, so the summary is expected to list statuses alphabetically.
    std::map<std::string, std::size_t> statuses;
    Figures values, fuel, all_gaps;
    std::map<std::pair<std::uint64_t, double>, Figures> gaps;  // by n, then density
    std::size_t without_best_known = 0;
    for (const json& line : lines) {
        ++statuses[field(line, "status").get<std::string>()];
        // A missing or null value is not a number and is left out, so the mean covers just the
        // lines that have one. Fuel is gathered separately and may cover a different number of
        // lines.
        if (json value = field(line, "value"); value.is_number())
            values.seen.push_back(value.get<double>());
        if (json used = field(line, "fuel_consumed"); used.is_number())
            fuel.seen.push_back(used.get<double>());
        // A missing gap_pct and a null one differ: without the key the line takes no part in the
        // gap figures, while a null gap counts as lacking a best-known value, provided best_known
        // is null too.
        if (!line.contains("gap_pct")) continue;
        if (json gap = field(line, "gap_pct"); gap.is_number()) {
            gaps[{field(line, "num_items").get<std::uint64_t>(),
                  field(line, "density_pct").get<double>()}]
                .seen.push_back(gap.get<double>());
            all_gaps.seen.push_back(gap.get<double>());
        } else if (field(line, "best_known").is_null()) {
            ++without_best_known;
        }
    }
    std::vector<std::string> out;
    std::string status = "  status:";
    for (const auto& [name, count] : statuses) status += " " + name + " " + std::to_string(count);
    // With no lines the loop adds nothing, and the expected text is "  status: none".
    out.push_back(lines.empty() ? status + " none" : status);
    if (!values.seen.empty())
        out.push_back(format("  value:  mean %.1f, min %.0f, max %.0f (%zu instances)",
                             values.mean(), values.min(), values.max(), values.seen.size()));
    if (!fuel.seen.empty())
        out.push_back(format("  fuel:   mean %.0f, min %.0f, max %.0f", fuel.mean(), fuel.min(),
                             fuel.max()));
    if (!literature) return out;
    if (!all_gaps.seen.empty()) {
        out.push_back("  gap to the best-known value, percent:");
        out.push_back("         n  density  instances       mean      worst");
        for (const auto& [group, figures] : gaps)
            out.push_back(format("  %8llu %8g %10zu %10.4f %10.4f",
                                 static_cast<unsigned long long>(group.first), group.second,
                                 figures.seen.size(), figures.mean(), figures.max()));
        // The last row is taken over the single gaps, not over the group means, so a large group
        // weighs more than a small one. Its density column is blank.
        out.push_back(format("  %8s %8s %10zu %10.4f %10.4f", "all", "", all_gaps.seen.size(),
                             all_gaps.mean(), all_gaps.max()));
    }
    // Stands outside the block above, so the count is expected even when no line has a gap and the
    // table is left out.
    if (without_best_known > 0)
        out.push_back(format("  without a best-known value (see --best-known): %zu instances",
                             without_best_known));
    return out;
}

// Runs `kaz bench args`, checks its summary against its lines and returns the lines.
std::vector<json> bench(const std::vector<std::string>& args, bool literature) {
    std::vector<std::string> command{"bench"};
    command.insert(command.end(), args.begin(), args.end());
    // The lines come from standard output and the summary from standard error of the same run, so
    // both describe the same solves.
    Ran ran = kaz(command);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    std::vector<json> lines = records(ran.out);
    std::istringstream err(ran.err);
    std::string first;
    std::getline(err, first);
    // The same count on both sides of "of" means that each instance must have produced its line.
    // What follows "in " is not checked.
    const std::string count = std::to_string(lines.size());
    EXPECT_TRUE(first.starts_with("kaz bench: " + count + " of " + count + " instances in "))
        << first;
    std::vector<std::string> summary;
    // Takes all that is left of standard error, so an extra note or warning there fails the
    // comparison as a wrong figure would.
    for (std::string line; std::getline(err, line);) summary.push_back(line);
    EXPECT_EQ(summary, summary_of(lines, literature)) << ran.err;
    return lines;
}

TEST(BenchSummary, GeneratedInstancesFiguresAreThoseOfTheLines) {
    std::vector<json> lines =
        bench({"--track", "num_items=30,density=50", "--seeds", "8", "--jobs", "3"}, false);
    EXPECT_EQ(lines.size(), 8u);
}

// Two copies of each test instance, each copy with its own best-known value so that the gaps
// of a group differ, the example JSON challenge (no best-known value) and a file of neither
// kind.
class LiteratureSummary : public testing::Test {
protected:
    void SetUp() override {
        dir_ = kaz_host_test::scratch_path("summary_instances");
        fs::create_directories(dir_);
        // The copies are named a to d because the table's rows are matched to files by name
        // without the extension. If both a and b reach 18558, their gaps are 0 and 100 * 442 /
        // 19000 = 2.3263, so the mean and the worst of the group differ.
        for (const char* copy : {"a", "b"})
            fs::copy_file(fs::path(QKP_DATA_DIR) / "jeu_100_25_1.txt",
                          fs::path(dir_) / (std::string(copy) + ".txt"));
        for (const char* copy : {"c", "d"})
            fs::copy_file(fs::path(QKP_DATA_DIR) / "jeu_100_75_2.txt",
                          fs::path(dir_) / (std::string(copy) + ".txt"));
        fs::copy_file(EXAMPLE_CHALLENGE, fs::path(dir_) / "example.json");
        std::ofstream(fs::path(dir_) / "notes.txt") << "not an instance\n";
        // The table lies beside the folder, not in it, so that it is not taken for one more
        // instance. TearDown therefore removes it separately.
        table_ = dir_ + ".csv";
        std::ofstream(table_) << "instance,n,density_pct,best_known\n"
                                 "a,100,25,18558\n"
                                 "b,100,25,19000\n"
                                 "c,100,75,95074\n"
                                 "d,100,75,96000\n";
    }
    void TearDown() override {
        fs::remove_all(dir_);
        fs::remove(table_);
    }
    std::string dir_, table_;
};

TEST_F(LiteratureSummary, GapTableIsThatOfTheLines) {
    std::vector<json> lines = bench({"--instances", dir_, "--best-known", table_}, true);
    // Four QKP copies, the example and notes.txt: the unreadable file gets a line too.
    ASSERT_EQ(lines.size(), 6u);
    std::size_t with_gap = 0;
    for (const json& line : lines) with_gap += field(line, "gap_pct").is_number();
    EXPECT_EQ(with_gap, 4u);
}

// The QKP instances need several million fuel and the example about a tenth of a million.
TEST_F(LiteratureSummary, FuelBudgetReachesEverySolveAndEachStatusIsCounted) {
    const std::int64_t budget = 1'000'000;
    std::vector<json> lines =
        bench({"--instances", dir_, "--best-known", table_, "--fuel", std::to_string(budget)},
              true);
    ASSERT_EQ(lines.size(), 6u);
    std::map<std::string, int> statuses;
    for (const json& line : lines) {
        ++statuses[field(line, "status")];
        // notes.txt never becomes a solve, so its line has no budget to compare.
        if (field(line, "status") == "unreadable") continue;
        EXPECT_EQ(field(line, "fuel"), budget) << line;
        // Picks out the four QKP copies. They must stop with consumption exactly at the budget,
        // not somewhat past it.
        if (field(line, "num_items") == 100) {
            EXPECT_EQ(field(line, "status"), "out_of_fuel") << line;
            EXPECT_EQ(field(line, "fuel_consumed"), budget) << line;
        }
    }
    // Comparing whole maps also fails on a status that is not expected here.
    EXPECT_EQ(statuses, (std::map<std::string, int>{{"out_of_fuel", 4}, {"solved", 1},
                                                    {"unreadable", 1}}));
}

TEST_F(LiteratureSummary, CrashedSolvesAreCounted) {
    // The helper expects exit code 0 here as well: solves that crash are results to report, not a
    // failure of the run.
    std::vector<json> lines = bench({"--instances", dir_, "--plugin", FAKE_ABORT}, true);
    ASSERT_EQ(lines.size(), 6u);
    for (const json& line : lines) {
        json status = field(line, "status");
        if (status != "unreadable") EXPECT_EQ(status, "crashed") << line;
    }
}

}  // namespace
