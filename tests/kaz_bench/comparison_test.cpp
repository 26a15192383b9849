// The comparison summary on lines whose figures are worked out by hand.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "kaz_summary/comparison.hpp"

namespace {

using nlohmann::json;

// A null value is how a test stands for a failed run: it sets the status to "crashed", and any
// other value gives "solved". Fuel and wall time are recorded either way, so a crashed line still
// has both.
json line(std::uint64_t index, std::size_t plugin, json value, double fuel, double wall) {
    return json{{"index", index},        {"plugin_index", plugin},
                {"status", value.is_null() ? "crashed" : "solved"},
                {"value", value},        {"fuel_consumed", fuel},
                {"wall_seconds", wall}};
}

// Four instances: plug-in 1 wins one (the first lost its value), ties one, loses two.
kaz_summary::Comparison four_instances() {
    // The position in this list is the plugin_index of the lines, and entry 0 is what the others
    // are compared with.
    kaz_summary::Comparison c(false, {{"a.so", "aa"}, {"b.so", "bb"}});
    const json lines[] = {
        line(0, 0, 100, 1000, 1.0), line(0, 1, 110, 10, 0.5),   // +10 %, fuel 0.01, wall 0.5
        line(1, 0, 200, 1000, 2.0), line(1, 1, 200, 100, 2.0),  // 0 %, fuel 0.1, wall 1
        line(2, 0, 400, 1000, 1.0), line(2, 1, 300, 1000, 4.0), // -25 %, fuel 1, wall 4
        line(3, 0, nullptr, 5, 1.0), line(3, 1, 7, 5, 1.0),     // a missing value loses
    };
    for (const json& l : lines) c.add(l);
    return c;
}

TEST(Comparison, CountsAndRatiosAgainstTheFirst) {
    kaz_summary::PairedFigures f = four_instances().paired(1);
    // The higher value wins: instance 0 (110 over 100) and instance 3 (7 against no value) are
    // wins, instance 1 ties at 200, and instance 2 (300 under 400) is the loss.
    EXPECT_EQ(f.wins, 2u);
    EXPECT_EQ(f.ties, 1u);
    EXPECT_EQ(f.losses, 1u);
    // Instance 3 counts as a win above but has no relative difference, since plug-in 0 has no
    // value to divide by; that leaves three of the four.
    EXPECT_EQ(f.valued, 3u);
    ASSERT_TRUE(f.mean_relative_difference);
    // Each difference is taken relative to plug-in 0's value: 10/100, 0/200 and -100/400, so the
    // mean is -0.05.
    EXPECT_NEAR(*f.mean_relative_difference, (0.10 + 0.0 - 0.25) / 3, 1e-12);
    // Geometric means: (0.01 * 0.1 * 1 * 1)^(1/4) and (0.5 * 1 * 4 * 1)^(1/4).
    EXPECT_NEAR(*f.fuel_ratio, std::pow(0.001, 0.25), 1e-12);
    // All four instances enter the ratios, also the one without a value: its 1.0 against 1.0 adds
    // a factor of 1 but still makes the root a fourth one. The result is about 1.189.
    EXPECT_NEAR(*f.wall_ratio, std::pow(2.0, 0.25), 1e-12);
    // The interval lies within the extremes of the differences and holds the mean.
    EXPECT_GE(*f.interval_low, -0.25 - 1e-12);
    EXPECT_LE(*f.interval_high, 0.10 + 1e-12);
    EXPECT_LE(*f.interval_low, *f.mean_relative_difference);
    EXPECT_GE(*f.interval_high, *f.mean_relative_difference);
}

TEST(Comparison, TheSameLinesGiveTheSameSummary) {
    // Each call builds a new Comparison, so equal texts mean that nothing which varies between
    // objects, such as an unseeded random draw, reaches the summary.
    EXPECT_EQ(four_instances().text(), four_instances().text());
    EXPECT_NE(four_instances().text().find("plug-in 1 against plug-in 0:\n"
                                           "  value: 2 wins, 1 ties, 1 losses\n"),
              std::string::npos)
        << four_instances().text();
}

// The figures for programs are those of the text.
TEST(Comparison, JsonHoldsTheFiguresOfTheText) {
    kaz_summary::Comparison c = four_instances();
    kaz_summary::PairedFigures f = c.paired(1);
    nlohmann::ordered_json figures = c.json();
    ASSERT_EQ(figures["plugins"].size(), 2u);
    // Comparing the dump also fixes the order of the keys, which ordered_json keeps as inserted.
    // The crashed line is left out of the value mean (700 / 3) but counts for fuel: (3 * 1000 + 5)
    // / 4 = 751.25.
    EXPECT_EQ(figures["plugins"][0].dump(),
              R"({"plugin":"a.so","plugin_sha256":"aa","lines":4,"status":{"crashed":1,"solved":3},)"
              R"("value":{"instances":3,"mean":233.33333333333334,"min":100.0,"max":400.0},)"
              R"("fuel":{"mean":751.25,"min":5.0,"max":1000.0},"value_may_wrap":0})");
    // Two plug-ins give one entry, as the first is not compared with itself.
    ASSERT_EQ(figures["against_first"].size(), 1u);
    const auto& against = figures["against_first"][0];
    EXPECT_EQ(against["plugin_index"], 1);
    EXPECT_EQ(against["wins"], 2);
    EXPECT_EQ(against["ties"], 1);
    EXPECT_EQ(against["losses"], 1);
    EXPECT_EQ(against["valued"], 3);
    // Exact equality, with no tolerance: the JSON has to hold the very doubles that paired(1)
    // returns, not rounded ones.
    EXPECT_EQ(against["mean_relative_difference"], *f.mean_relative_difference);
    EXPECT_EQ(against["interval_low"], *f.interval_low);
    EXPECT_EQ(against["interval_high"], *f.interval_high);
    EXPECT_EQ(against["fuel_ratio"], *f.fuel_ratio);
    EXPECT_EQ(against["wall_ratio"], *f.wall_ratio);
    EXPECT_FALSE(figures.contains("gaps"));  // not a literature run

    // A comparison of one plug-in is its own summary.
    kaz_summary::Comparison alone(false, {{"a.so", "aa"}});
    alone.add(line(0, 0, 100, 1000, 1.0));
    EXPECT_EQ(alone.text(), "  status: solved 1\n  value:  mean 100.0, min 100, max 100 (1 instances)\n"
                            "  fuel:   mean 1000, min 1000, max 1000\n");
    // With nothing to compare, the key stays and holds an empty array, so a reader can loop over
    // it without a check.
    EXPECT_EQ(alone.json()["against_first"], nlohmann::ordered_json::array());
}

TEST(Comparison, LiteratureGapsStandSideBySide) {
    kaz_summary::Comparison c(true, {{"a.so", "aa"}, {"b.so", "bb"}});
    // All lines of plug-in 0 come before those of plug-in 1, whereas four_instances() alternates
    // them; pairing goes by index, not by order of arrival.
    for (std::size_t p : {0u, 1u})
        for (std::uint64_t i : {0u, 1u}) {
            json l = line(i, p, 90, 10, 1);
            l["num_items"] = 100;
            l["density_pct"] = 25;
            l["gap_pct"] = p == 0 ? 0.5 * i : 2.0 + i;  // 0, 0.5 and 2, 3
            c.add(l);
        }
    // For programs, the same rows, each plug-in's own gap table beside them.
    nlohmann::ordered_json figures = c.json();
    // The row with null n and density_pct covers all instances. It equals the first row here
    // because every line has the same size and density.
    EXPECT_EQ(figures["gaps"].dump(),
              R"([{"n":100,"density_pct":25.0,"plugins":[{"instances":2,"mean":0.25,"worst":0.5},)"
              R"({"instances":2,"mean":2.5,"worst":3.0}]},{"n":null,"density_pct":null,"plugins":)"
              R"([{"instances":2,"mean":0.25,"worst":0.5},{"instances":2,"mean":2.5,"worst":3.0}]}])");
    // Within a plug-in's own table the figures stand directly in the row, with no "plugins" array.
    EXPECT_EQ(figures["plugins"][1]["gaps"].dump(),
              R"([{"n":100,"density_pct":25.0,"instances":2,"mean":2.5,"worst":3.0},)"
              R"({"n":null,"density_pct":null,"instances":2,"mean":2.5,"worst":3.0}])");
    EXPECT_EQ(figures["plugins"][1]["without_best_known"], 0);
    std::string text = c.text();
    EXPECT_NE(text.find("       100       25    0.2500 /  0.5000    2.5000 /  3.0000\n"
                        "       all             0.2500 /  0.5000    2.5000 /  3.0000\n"),
              std::string::npos)
        << text;

    // Without best-known values there is no table to show.
    kaz_summary::Comparison unknown(true, {{"a.so", "aa"}, {"b.so", "bb"}});
    // The comparison is again built with true, so it is the null gaps that keep the table out, not
    // the flag.
    for (std::size_t p : {0u, 1u}) {
        json l = line(0, p, 90, 10, 1);
        l["num_items"] = 100;
        l["gap_pct"] = nullptr;
        unknown.add(l);
    }
    EXPECT_EQ(unknown.text().find("gap to the best-known value"), std::string::npos)
        << unknown.text();
}

}  // namespace
