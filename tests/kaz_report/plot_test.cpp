/*
 * Checks the drawing layer behind the report in process, without running the program: escaping,
 * axis ticks and labels, means, thinning of points, and the SVG text of the charts. The chart
 * tests search the markup for counts of elements, tooltips and colours instead of comparing whole
 * images, so layout can change without breaking them. The numeric tests run tables of cases that
 * include empty, single-valued, negative and very large input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kaz_report/plot.hpp"
#include "kaz_report/results.hpp"
#include "kaz_report/svg.hpp"

namespace {

using namespace kaz_report;

// Covers the three places where text enters the markup: the label attribute, a text node and a
// tooltip. The raw needle "<script" must be gone, while the escaped forms must be there, so
// dropping the text would fail as well.
TEST(Svg, EscapesEveryTextAndAttribute) {
    EXPECT_EQ(escape_xml(R"(<a href="x">&'</a>)"),
              "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
    Svg svg(100, 50, "a \"label\"");
    svg.text(1, 2, "</text><script>");
    svg.rect(0, 0, 1, 1, "red", "tip <b>");
    std::string markup = svg.finish();
    EXPECT_EQ(markup.find("<script"), std::string::npos) << markup;
    EXPECT_NE(markup.find("aria-label=\"a &quot;label&quot;\""), std::string::npos) << markup;
    EXPECT_NE(markup.find("<title>tip &lt;b&gt;</title></rect>"), std::string::npos) << markup;
}

TEST(NiceTicks, CoverTheRangeInRoundSteps) {
    struct Case {
        double lo, hi;
    };
    // The cases {5, 5} and {0, 0} have no width, yet still need two ticks for an axis to have a
    // step at all.
    for (Case c : {Case{0, 1}, Case{3, 97}, Case{-0.3, 0.7}, Case{12649, 24236}, Case{1.7e6, 1.6e7},
                   Case{5, 5}, Case{0, 0}, Case{-40, -2}}) {
        std::vector<double> ticks = nice_ticks(c.lo, c.hi, 6);
        ASSERT_GE(ticks.size(), 2u) << c.lo << " " << c.hi;
        EXPECT_LE(ticks.front(), c.lo);
        EXPECT_GE(ticks.back(), c.hi);
        EXPECT_LE(ticks.size(), 13u);
        double step = ticks[1] - ticks[0];
        // Scales the step to a number from 1 up to 10. A step of 0.2 has a log10 of about -0.7,
        // floored to -1, so the mantissa is 0.2 / 0.1 = 2.
        double mantissa = step / std::pow(10, std::floor(std::log10(step)));
        EXPECT_TRUE(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 ||
                    std::abs(mantissa - 5) < 1e-9)
            << "step " << step;
        for (std::size_t i = 1; i < ticks.size(); ++i)
            EXPECT_NEAR(ticks[i] - ticks[i - 1], step, step * 1e-9);
    }
}

TEST(TickLabel, IsShort) {
    struct Case {
        double v;
        const char* label;
    };
    for (Case c : {Case{0, "0"}, Case{1500, "1500"}, Case{25000, "25k"}, Case{2.5e7, "25M"},
                   Case{3e9, "3G"}, Case{0.004, "0.004"}, Case{-2e6, "-2M"}})
        EXPECT_EQ(tick_label(c.v), c.label);
}

// Means are rounded to one decimal: 5 / 3 gives 1.7 and -1 / 6 gives -0.2. The pairs near
// INT64_MAX have sums that overflow 64 bits, so the total needs a wider type. INT64_MAX with its
// neighbour below averages to exactly half under the maximum, ending in 806.5.
TEST(Figures, MeanIsExactBeyondDoublePrecision) {
    struct Case {
        std::vector<std::int64_t> values;
        const char* mean;
    };
    for (const Case& c :
         {Case{{1, 2}, "1.5"}, Case{{1, 2, 2}, "1.7"}, Case{{0}, "0.0"}, Case{{-1, -2}, "-1.5"},
          Case{{-1, 0, 0, 0, 0, 0}, "-0.2"},
          // -1/21 rounds to zero, which has no sign.
          Case{{-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "0.0"},
          // Doubles would round each of these sums.
          Case{{INT64_MAX, INT64_MAX}, "9223372036854775807.0"},
          Case{{INT64_MAX, INT64_MAX - 1}, "9223372036854775806.5"},
          Case{{INT64_MIN, INT64_MIN}, "-9223372036854775808.0"}}) {
        Figures figures;
        for (std::int64_t v : c.values) figures.add(v);
        EXPECT_EQ(figures.mean_text(), c.mean);
    }
    // With no values there is no mean, so the text is empty and not "0.0".
    EXPECT_EQ(Figures{}.mean_text(), "");
}

TEST(Charts, DrawOneMarkPerPointBarAndFilledBin) {
    auto count = [](const std::string& markup, const std::string& what) {
        std::size_t n = 0;
        for (auto at = markup.find(what); at != std::string::npos; at = markup.find(what, at + 1))
            ++n;
        return n;
    };
    std::string scatter = scatter_chart(
        "s", {"x", "y"}, {{"a", 0, {{1, 2, "p"}, {3, 4, "q"}}}, {"b", 1, {{5, 6, "r"}}}}, {true});
    EXPECT_EQ(count(scatter, "<circle"), 3u);
    EXPECT_EQ(count(scatter, "stroke-dasharray"), 1u);  // the diagonal
    // One legend square per series, then one bar per finite height.
    std::string bars = bar_chart("b", {"x", "y"}, {"p", "q", "r"},
                                 {{"a", 0, {1, std::nan(""), -2}}, {"b", 1, {0, 4, 5}}});
    // Two legend squares, then two bars for "a", whose NaN is left out, and three for "b", whose
    // zero still counts as a bar.
    EXPECT_EQ(count(bars, "<rect"), 2u + 5u);
    // Values 1, 1, 2 and 3 in whole-number bins: three filled bins.
    std::string bins = histogram("h", {"x", "y"}, {{"a", 0, {1, 1, 2, 3}, {}}});
    EXPECT_EQ(count(bins, "<rect"), 1u + 3u);
    EXPECT_NE(bins.find("a: 2 from 0.5 to below 1.5"), std::string::npos) << bins;
}

// thin cuts the series in place and returns how many points there were before. Each tooltip holds
// the point's original position, which lets the test recognise the first and last point after
// thinning.
TEST(Thin, KeepsEachSeriesFirstAndLastInOrder) {
    struct Case {
        std::vector<std::size_t> sizes;
        std::size_t limit;
    };
    for (const Case& c : {Case{{6000}, 5000}, Case{{5001}, 5000}, Case{{4000, 2000}, 5000},
                          Case{{9000, 1}, 5000}, Case{{10}, 3}, Case{{3000}, 5000}}) {
        std::vector<PointSeries> series;
        std::size_t total = 0;
        for (std::size_t s = 0; s < c.sizes.size(); ++s) {
            PointSeries one{"s", s, {}};
            for (std::size_t i = 0; i < c.sizes[s]; ++i)
                one.points.push_back({static_cast<double>(i), 0, std::to_string(i)});
            total += c.sizes[s];
            series.push_back(std::move(one));
        }
        EXPECT_EQ(thin(series, c.limit), total);
        std::size_t kept = 0;
        for (std::size_t s = 0; s < series.size(); ++s) {
            const std::vector<Point>& points = series[s].points;
            kept += points.size();
            ASSERT_FALSE(points.empty());
            EXPECT_EQ(points.front().tooltip, "0");
            EXPECT_EQ(points.back().tooltip, std::to_string(c.sizes[s] - 1)) << "last kept";
            for (std::size_t i = 1; i < points.size(); ++i) EXPECT_LT(points[i - 1].x, points[i].x);
            if (total <= c.limit) EXPECT_EQ(points.size(), c.sizes[s]);
        }
        // The bound allows two points per series even when the limit is smaller, because both ends
        // are kept. The lower bound stops over-thinning: with a limit of 5000 at least 4500 of
        // 6000 points must stay.
        EXPECT_LE(kept, std::max(c.limit, 2 * c.sizes.size()));
        EXPECT_GE(kept, std::min(total, c.limit * 9 / 10));
    }
}

TEST(LogScale, TicksArePowersOfTenAroundTheRange) {
    EXPECT_EQ(log_ticks(3, 4e5), (std::vector<double>{1, 10, 100, 1e3, 1e4, 1e5, 1e6}));
    // Fewer than three decades: 2 and 5 times each power too, trimmed to the range.
    EXPECT_EQ(log_ticks(3, 40), (std::vector<double>{2, 5, 10, 20, 50}));
    // A single value still gets two ticks, so the axis has a width.
    EXPECT_EQ(log_ticks(10, 10), (std::vector<double>{10, 100}));
    // The choice depends on the ratio of the largest to the smallest positive value: 99 / 1 stays
    // linear, 100 / 1 becomes logarithmic. With no positive value a logarithm has nothing to work
    // on, so the scale is linear.
    EXPECT_EQ(scale_for({1, 2, 99}), Scale::linear);
    EXPECT_EQ(scale_for({0, 1, 100}), Scale::log);  // 0 is drawn on the lower edge
    EXPECT_EQ(scale_for({-5, 0}), Scale::linear);
    EXPECT_EQ(scale_for({}), Scale::linear);
}

// Series "b" stands second but carries number 3, and both its data-series and its colour follow
// that number, not its position. This keeps a series' colour the same in charts that leave others
// out.
TEST(Charts, MarksOfEachSeriesAreGroupedAndNamed) {
    std::string steps =
        step_chart("c", {"x", "y", Scale::log},
                   {{"a", 0, {{4, 1, "far"}, {1, 0.5, "near"}}}, {"b", 3, {{2, 1, "mid"}}}});
    EXPECT_NE(steps.find("<g class=\"series\" data-series=\"0\" fill=\"#0072b2\""),
              std::string::npos)
        << steps;
    EXPECT_NE(steps.find("<g class=\"series\" data-series=\"3\" fill=\"#cc79a7\""),
              std::string::npos);
    for (const char* tip : {"<title>near</title>", "<title>far</title>", "<title>mid</title>"})
        EXPECT_NE(steps.find(tip), std::string::npos) << tip;
    // Sorted by x, so the staircase of "a" rises to 0.5 before it rises to 1.
    EXPECT_LT(steps.find("<title>near</title>"), steps.find("<title>far</title>"));
    // Here the first flag, the diagonal, is off, so the dashed line found can only come from the
    // second one.
    std::string scatter =
        scatter_chart("s", {"x", "y"}, {{"a", 0, {{1, -2, "i"}, {3, 4, "j"}}}}, {false, true});
    EXPECT_NE(scatter.find("stroke-dasharray"), std::string::npos) << "the line at 0";
}

// The tooltip lists five names and counts the rest: seven values of 5 leave 7 - 5 = 2 more. A bin
// with fewer names lists them without a remainder.
TEST(Charts, HistogramBarsNameTheirFirstInstances) {
    ValueSeries values{
        "a", 0, {5, 5, 5, 5, 5, 5, 5, 9}, {"i0", "i1", "i2", "i3", "i4", "i5", "i6", "j"}};
    std::string bins = histogram("h", {"x", "y"}, {values});
    EXPECT_NE(bins.find("<title>a: 7 from 4.5 to below 5.5: i0, i1, i2, i3, i4 and 2 more</title>"),
              std::string::npos)
        << bins;
    EXPECT_NE(bins.find("<title>a: 1 from 8.5 to below 9.5: j</title>"), std::string::npos);
}

}  // namespace
