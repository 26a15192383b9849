#pragma once
// Charts drawn with the SVG writer: scatter plots, bar charts and histograms with axes, ticks,
// grid and a legend. Each returns the markup of one <svg> element.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kaz_report {

// Round values (1, 2 or 5 times a power of ten apart), about `target` of them, from at most
// `lo` to at least `hi`.
std::vector<double> nice_ticks(double lo, double hi, int target);
// Short labels for ticks: 1500 -> "1.5k", 25000000 -> "25M", 0.004 -> "0.004".
std::string tick_label(double v);

// The colour of the i-th series, the same in every chart of a page.
std::string_view series_colour(std::size_t i);

struct Axes {
    std::string x_label;
    std::string y_label;
};

struct PointSeries {
    std::string name;
    std::vector<std::pair<double, double>> points;  // (x, y)
};
// With `diagonal`, both axes share one range and the line y = x is drawn across it.
std::string scatter_chart(std::string_view label, const Axes& axes,
                          const std::vector<PointSeries>& series, bool diagonal = false);

struct BarSeries {
    std::string name;
    std::vector<double> heights;  // one per category; NaN draws no bar
};
// Categories along x, the series' bars side by side in each. With `counts` the y axis takes
// whole-number steps.
std::string bar_chart(std::string_view label, const Axes& axes,
                      const std::vector<std::string>& categories,
                      const std::vector<BarSeries>& series, bool counts = false);

struct ValueSeries {
    std::string name;
    std::vector<double> values;
};
// Counts of each series' values in bins shared by all series.
std::string histogram(std::string_view label, const Axes& axes,
                      const std::vector<ValueSeries>& series);

}  // namespace kaz_report
