/*
 * Checks the drawing helpers of the report in-process, without the command line or a browser.
 * Expected markup is searched for as text, and marks are counted by their SVG start tags, so
 * changing which elements a chart uses changes the counts here. The numeric helpers are driven by
 * small case tables that include empty ranges, negative numbers and the ends of the 64-bit range.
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

TEST(Svg, EscapesEveryTextAndAttribute) {
    EXPECT_EQ(escape_xml(R"(<a href="x">&'</a>)"),
              "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
    Svg svg(100, 50, "a \"label\"");
    svg.text(1, 2, "</text><script>");
    svg.rect(0, 0, 1, 1, "red", "tip <b>");
    std::string markup = svg.finish();
    // Neither the title, the text nor the tooltip may reach the markup raw; the last two checks
    // also show that the escaped forms are kept rather than dropped.
    EXPECT_EQ(markup.find("<script"), std::string::npos) << markup;
    EXPECT_NE(markup.find("aria-label=\"a &quot;label&quot;\""), std::string::npos) << markup;
    EXPECT_NE(markup.find("<title>tip &lt;b&gt;</title></rect>"), std::string::npos) << markup;
}

TEST(NiceTicks, CoverTheRangeInRoundSteps) {
    struct Case {
        double lo, hi;
    };
    // The ranges {5, 5} and {0, 0} have no width, yet must still yield two ticks and so a usable
    // step.
    for (Case c : {Case{0, 1}, Case{3, 97}, Case{-0.3, 0.7}, Case{12649, 24236},
                   Case{1.7e6, 1.6e7}, Case{5, 5}, Case{0, 0}, Case{-40, -2}}) {
        std::vector<double> ticks = nice_ticks(c.lo, c.hi, 6);
        ASSERT_GE(ticks.size(), 2u) << c.lo << " " << c.hi;
        EXPECT_LE(ticks.front(), c.lo);
        EXPECT_GE(ticks.back(), c.hi);
        // Six ticks are asked for, but widening to round steps may change the number, so up to 13
        // pass.
        EXPECT_LE(ticks.size(), 13u);
        double step = ticks[1] - ticks[0];
        // Divides the step by its power of ten: 20 / 10^1 gives 2, and 1, 2 and 5 are the round
        // values accepted.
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

TEST(Figures, MeanIsExactBeyondDoublePrecision) {
    struct Case {
        std::vector<std::int64_t> values;
        const char* mean;
    };
    // Means carry one decimal: 5/3 gives 1.7 and -1/6 gives -0.2. Two INT64_MAX values also
    // overflow a 64-bit sum, so the total needs a wider form.
    for (const Case& c : {Case{{1, 2}, "1.5"}, Case{{1, 2, 2}, "1.7"}, Case{{0}, "0.0"},
                          Case{{-1, -2}, "-1.5"}, Case{{-1, 0, 0, 0, 0, 0}, "-0.2"},
                          // -1/21 rounds to zero, which has no sign.
                          Case{{-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                               "0.0"},
                          // Doubles would round each of these sums.
                          Case{{INT64_MAX, INT64_MAX}, "9223372036854775807.0"},
                          Case{{INT64_MAX, INT64_MAX - 1}, "9223372036854775806.5"},
                          Case{{INT64_MIN, INT64_MIN}, "-9223372036854775808.0"}}) {
        Figures figures;
        for (std::int64_t v : c.values) figures.add(v);
        EXPECT_EQ(figures.mean_text(), c.mean);
    }
    // No values at all give an empty text, which differs from the "0.0" of a single zero.
    EXPECT_EQ(Figures{}.mean_text(), "");
}

TEST(Charts, DrawOneMarkPerPointBarAndFilledBin) {
    auto count = [](const std::string& markup, const std::string& what) {
        std::size_t n = 0;
        for (auto at = markup.find(what); at != std::string::npos; at = markup.find(what, at + 1))
            ++n;
        return n;
    };
    std::string scatter =
        scatter_chart("s", {"x", "y"}, {{"a", {{1, 2}, {3, 4}}}, {"b", {{5, 6}}}}, true);
    EXPECT_EQ(count(scatter, "<circle"), 3u);
    EXPECT_EQ(count(scatter, "stroke-dasharray"), 1u);  // the diagonal
    // One legend square per series, then one bar per finite height.
    std::string bars = bar_chart("b", {"x", "y"}, {"p", "q", "r"},
                                 {{"a", {1, std::nan(""), -2}}, {"b", {0, 4, 5}}});
    // Of the six heights only the NaN is left out; the zero and the negative one still get a bar.
    EXPECT_EQ(count(bars, "<rect"), 2u + 5u);
    // Values 1, 1, 2 and 3 in whole-number bins: three filled bins.
    std::string bins = histogram("h", {"x", "y"}, {{"a", {1, 1, 2, 3}}});
    // One legend square, then the bins; both 1s share the bin from 0.5 to 1.5, so four values make
    // three bars.
    EXPECT_EQ(count(bins, "<rect"), 1u + 3u);
    EXPECT_NE(bins.find("a: 2 from 0.5 to below 1.5"), std::string::npos) << bins;
}

}  // namespace
