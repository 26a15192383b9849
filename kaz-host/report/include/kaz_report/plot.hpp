#pragma once
// Charts drawn with the SVG writer: scatter plots, step curves, bar charts and histograms with
// axes, ticks, grid and a legend. Each returns the markup of one <svg> element; the marks of
// each series sit in a group of their own (class "series", data-series its colour number).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kaz_report {

// Round values (1, 2 or 5 times a power of ten apart), about `target` of them, from at most
// `lo` to at least `hi`.
std::vector<double> nice_ticks(double lo, double hi, int target);
// Powers of ten from at most `lo` to at least `hi` (both above 0), with 2 and 5 times each
// between them when the range spans fewer than three decades.
std::vector<double> log_ticks(double lo, double hi);
// Short labels for ticks: 1500 -> "1500", 25000 -> "25k", 25000000 -> "25M", 0.004 -> "0.004".
std::string tick_label(double v);

// The colour of the i-th series, the same in every chart of a page.
std::string_view series_colour(std::size_t i);

enum class Scale { linear, log };
// Logarithmic when the values above 0 span two decades or more; values at or below 0 are then
// drawn on the axis' lower edge. Linear otherwise.
Scale scale_for(const std::vector<double>& values);

struct Axes {
    std::string x_label;
    std::string y_label;
    Scale x_scale = Scale::linear;
    Scale y_scale = Scale::linear;
};

struct Point {
    double x = 0, y = 0;
    std::string tooltip;  // names the instance; "" for none
};

struct PointSeries {
    std::string name;
    std::size_t colour = 0;
    std::vector<Point> points;
};

// Thins the series to about `limit` points in all, each in proportion to its size: evenly
// spaced in its own order, its first and last point always kept. Returns the number of points
// there were.
std::size_t thin(std::vector<PointSeries>& series, std::size_t limit);

struct ScatterLines {
    bool diagonal = false;  // both axes share one range and the line y = x is drawn across it
    bool y_zero = false;    // a dashed line at y = 0
};
std::string scatter_chart(std::string_view label, const Axes& axes,
                          const std::vector<PointSeries>& series, ScatterLines lines = {});

// Each series' points, sorted by x, joined as a staircase that holds each y until the next
// x and runs on to the right edge: distribution functions and performance profiles. The
// y axis runs from 0 to 1.
std::string step_chart(std::string_view label, const Axes& axes,
                       const std::vector<PointSeries>& series);

struct BarSeries {
    std::string name;
    std::size_t colour = 0;
    std::vector<double> heights;  // one per category; NaN draws no bar
};
// Categories along x, the series' bars side by side in each. With `counts` the y axis takes
// whole-number steps.
std::string bar_chart(std::string_view label, const Axes& axes,
                      const std::vector<std::string>& categories,
                      const std::vector<BarSeries>& series, bool counts = false);

struct ValueSeries {
    std::string name;
    std::size_t colour = 0;
    std::vector<double> values;
    std::vector<std::string> names;  // of each value's instance, or none at all
};
// Counts of each series' values in bins shared by all series. A bar's tooltip names the first
// few instances in its bin and how many more there are.
std::string histogram(std::string_view label, const Axes& axes,
                      const std::vector<ValueSeries>& series);

}  // namespace kaz_report
