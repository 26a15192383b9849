/*
 * Builds small reports in memory and checks what the report code derives from them. Each test
 * makes its runs with run(), puts them under two plug-ins with two_plugins(), and has
 * sections_of() group them by source. The resulting sections are then checked directly or passed
 * on, together with the same input, to the curves, the gap comparison or the CSV. Expected numbers
 * are small enough to work out by hand from the runs listed at the top of each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "kaz_report/compared.hpp"
#include "kaz_report/curves.hpp"
#include "kaz_report/results.hpp"
#include "kaz_report/sections.hpp"
#include "kaz_report/table.hpp"

namespace {

using namespace kaz_report;

// A run of instance `key` from `source`; no value or fuel when `fuel` is 0 (a failed run).
RunLine run(const std::string& source, const std::string& key, std::int64_t value,
            std::int64_t fuel, std::optional<double> gap = std::nullopt) {
    RunLine line;
    // Fuel alone decides the outcome: with 0 the value argument is ignored, and value, fuel and
    // time are left unset.
    line.status = fuel > 0 ? "solved" : "crashed";
    if (fuel > 0) {
        line.value = value;
        line.fuel_consumed = fuel;
        // Time is proportional to fuel, so ratios between runs are the same for either cost.
        line.wall_seconds = static_cast<double>(fuel) / 1000;
    } else {
        line.error = "killed by signal SIGABRT";
    }
    line.gap_pct = gap;
    // Every run starts with the same size, so a test that needs several size groups must change it
    // afterwards.
    line.num_items = 100;
    line.instance_key = key;
    line.instance_name = key;
    line.source = source;
    return line;
}

ReportInput two_plugins(std::vector<RunLine> a, std::vector<RunLine> b) {
    ReportInput input;
    // The order matters: a is plug-in 0 and b is plug-in 1 in the indices the tests use.
    input.plugins.push_back({"/p/a.so", "aa", std::nullopt, std::move(a)});
    input.plugins.push_back({"/p/b.so", "bb", std::nullopt, std::move(b)});
    return input;
}

TEST(Sections, SplitBySourceWithPluginsSideBySide) {
    // Plug-in a runs i1 of track t twice, with 10 and then 11, and only a runs folder f.
    ReportInput input = two_plugins(
        {run("track t", "i1", 10, 5), run("folder f", "x", 7, 5), run("track t", "i1", 11, 5)},
        {run("track t", "i2", 9, 5), run("track t", "i1", 12, 5)});
    std::vector<Section> sections = sections_of(input);
    // ASSERT ends the test here on a wrong size, before the indexing below could go out of range.
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].title(), "track t");
    EXPECT_EQ(sections[0].plugins, (std::vector<std::size_t>{0, 1}));
    ASSERT_EQ(sections[0].instances.size(), 2u);
    const Instance& i1 = sections[0].instances[0];
    EXPECT_EQ(*i1.runs[0]->value, 10) << "the first run of a plug-in counts";
    EXPECT_EQ(*i1.runs[1]->value, 12);
    // The second i1 run of a, value 11, is counted here instead of replacing the first.
    EXPECT_EQ(sections[0].repeated, 1u);
    EXPECT_EQ(sections[0].instances[1].runs[0], nullptr) << "a has no run of i2";
    // Generated: the gap is to the best plug-in on the instance.
    EXPECT_DOUBLE_EQ(*i1.gaps[0], 100.0 * 2 / 12);
    // b holds the best value, 12, so its own gap is 0 while a is 2 below it.
    EXPECT_DOUBLE_EQ(*i1.gaps[1], 0);
    EXPECT_EQ(sections[1].plugins, (std::vector<std::size_t>{0}));
    EXPECT_FALSE(sections[1].instances[0].gaps[0]) << "one plug-in: no best to compare with";
}

// a: fuel 10, 20 and a crash; b: 20, 10, 30. Ratios to the least: a 1, 2; b 2, 1, 1.
TEST(Curves, PerformanceProfileCountsFailuresAsNeverWithin) {
    ReportInput input =
        two_plugins({run("t", "i1", 1, 10), run("t", "i2", 1, 20), run("t", "i3", 0, 0)},
                    {run("t", "i1", 1, 20), run("t", "i2", 1, 10), run("t", "i3", 1, 30)});
    std::vector<Section> sections = sections_of(input);
    // Both costs must give the same points. The fuels on i1 and i2 differ by a factor of two,
    // which divides exactly in floating point, so the pairs can be compared with EXPECT_EQ.
    for (Cost cost : {Cost::fuel, Cost::wall_seconds}) {
        std::vector<PointSeries> profiles = performance_profiles(input, sections[0], cost);
        ASSERT_EQ(profiles.size(), 2u);
        auto xy = [](const PointSeries& s) {
            std::vector<std::pair<double, double>> out;
            for (const Point& p : s.points) out.emplace_back(p.x, p.y);
            return out;
        };
        // The crash on i3 adds no point but stays in the denominator, so a ends at 2/3 and not at
        // 1.
        EXPECT_EQ(xy(profiles[0]),
                  (std::vector<std::pair<double, double>>{{1, 1.0 / 3}, {2, 2.0 / 3}}));
        // Equal ratios keep a point each: i2 and i3 both give 1, raising the share to 1/3 and then
        // 2/3. On i3 b is the only finisher, so it is its own least.
        EXPECT_EQ(xy(profiles[1]),
                  (std::vector<std::pair<double, double>>{{1, 1.0 / 3}, {1, 2.0 / 3}, {2, 1}}));
        EXPECT_EQ(profiles[1].colour, 1u);
        EXPECT_EQ(profiles[0].points[1].tooltip, "i2: 2 times the least");
    }
}

TEST(Curves, GapDistributionOverTheInstancesOfTheSource) {
    ReportInput input =
        two_plugins({run("f", "i1", 90, 5, 10.0), run("f", "i2", 0, 0), run("f", "i3", 99, 5, 1.0)},
                    {run("f", "i1", 100, 5, 0.0)});
    std::vector<Section> sections = sections_of(input);
    // Runs that carry their own gap make the section a literature one, and those gaps are used as
    // given.
    ASSERT_TRUE(sections[0].literature);
    std::vector<PointSeries> gaps = gap_distributions(input, sections[0]);
    ASSERT_EQ(gaps[0].points.size(), 2u);
    // Points are sorted by gap: i3 with 1 comes before i1 with 10, though i1 was added first.
    EXPECT_EQ(gaps[0].points[0].x, 1.0);
    EXPECT_DOUBLE_EQ(gaps[0].points[1].y, 2.0 / 3);  // the crash never reaches 1
    EXPECT_EQ(gaps[0].points[0].tooltip, "i3: gap 1.0000 %");
    // b ran only i1, yet its share is 1/3, because the divisor is the three instances of the
    // source and not the runs of b.
    EXPECT_DOUBLE_EQ(gaps[1].points[0].y, 1.0 / 3);
}

// Groups of several instances: the worst gap is the largest of them, the mean their mean.
TEST(Compared, WorstGapOfAGroupOfSeveralInstances) {
    std::vector<RunLine> a = {run("f", "i1", 1, 5, 1.0), run("f", "i2", 1, 5, 3.0),
                              run("f", "i3", 1, 5, 2.0)};
    // A different size moves i3 into a group of its own, leaving i1 and i2 together.
    a[2].num_items = 200;
    a[2].density_pct = 25;
    for (RunLine& line : a) line.density_pct = 25;
    ReportInput input = two_plugins(a, {run("f", "i1", 1, 5, 0.5), run("f", "i2", 1, 5, 0.25)});
    std::vector<Section> sections = sections_of(input);
    std::vector<kaz_summary::GapRow> rows =
        comparison_of(input, sections[0].plugins, {&sections[0]}).gap_rows();
    // One row for size 100, one for size 200 and a last one for all instances. The runs of b get
    // no density here, yet must land in the same groups as those of a.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].n, 100u);
    EXPECT_EQ(rows[0].plugins[0].count, 2u);
    EXPECT_DOUBLE_EQ(rows[0].plugins[0].worst, 3.0);
    // Mean of 1 and 3, the gaps of i1 and i2.
    EXPECT_DOUBLE_EQ(rows[0].plugins[0].mean, 2.0);
    EXPECT_DOUBLE_EQ(rows[0].plugins[1].worst, 0.5);
    // b has no run of i3, the only instance of size 200.
    EXPECT_EQ(rows[1].plugins[1].count, 0u);
    EXPECT_FALSE(rows[2].n) << "the row of all instances";
    // The largest gap, 3, belongs to the middle instance, so taking the first or the last would
    // fail.
    EXPECT_DOUBLE_EQ(rows[2].plugins[0].worst, 3.0);
    EXPECT_DOUBLE_EQ(rows[2].plugins[0].mean, 2.0);
}

TEST(Table, CsvQuotesAndDisarmsFormulas) {
    // The first key begins with an equals sign, the second has a comma and quotes.
    std::vector<RunLine> a = {run("f", "=cmd|' /C calc'!A0", 1, 5), run("f", "a,\"b\"", 0, 0)};
    a[1].error = "-1 \"bad\"\nline";
    ReportInput input = two_plugins(a, {});
    // Leaves a as the only plug-in, so each instance gives one CSV row.
    input.plugins.pop_back();
    std::string csv = csv_of(input, sections_of(input));
    EXPECT_EQ(csv.substr(0, csv.find('\n') + 1), csv_header);
    // The leading line break ties the match to the start of a row. The key gains an apostrophe but
    // no quotes, as it holds no comma, double quote or newline.
    EXPECT_NE(csv.find("\r\nf,'=cmd|' /C calc'!A0,100,,a.so (aa),aa,solved,1,,,5,0.005000,\r\n"),
              std::string::npos)
        << csv;
    // The error gets both treatments: an apostrophe before the minus sign, then enclosing quotes
    // with the inner ones doubled. Its newline stays as it is inside the quotes.
    EXPECT_NE(csv.find("\r\nf,\"a,\"\"b\"\"\",100,,a.so (aa),aa,crashed,,,,,,\"'-1 "
                       "\"\"bad\"\"\nline\"\r\n"),
              std::string::npos)
        << csv;
}

// Beyond max_table_rows the page's table keeps the instances with the largest gaps, in their
// own order; the CSV keeps them all.
TEST(Table, ShowsTheWorstInstancesWhenThereAreTooMany) {
    std::vector<RunLine> a;
    // Six small gaps means i = 0, 200, 400, 600, 800 and 1000, which holds while the loop makes
    // 1001 to 1200 runs. A change of max_table_rows beyond that breaks the count expected below.
    for (std::size_t i = 0; i < max_table_rows + 5; ++i)
        // Gaps 0.5 for every 200th instance (six of them), else 10.
        a.push_back(run("f", "i" + std::to_string(i), 1, 5, i % 200 == 0 ? 0.5 : 10.0));
    ReportInput input = two_plugins(a, {});
    input.plugins.pop_back();
    std::vector<Section> sections = sections_of(input);
    std::vector<std::size_t> shown = shown_instances(sections[0]);
    ASSERT_EQ(shown.size(), max_table_rows);
    // Ascending indices show that the section's order is kept, not an order by gap.
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    std::size_t least = 0;
    for (std::size_t i : shown) least += i % 200 == 0 ? 1 : 0;
    EXPECT_EQ(least, 1u) << "five of the six least gaps left out";
    std::string csv = csv_of(input, sections);
    // One header line plus one line per run; counting newlines works because no field here
    // contains one.
    EXPECT_EQ(static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')),
              1 + max_table_rows + 5);
}

}  // namespace
