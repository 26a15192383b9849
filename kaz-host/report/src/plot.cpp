/*
 * Draws scatter charts, bar charts and histograms as SVG text. Each chart function scans its data
 * for the range or the bins, builds a Frame, sets its two axes, draws the marks through its pixel
 * mapping and calls finish(). That order matters: the constructor lays out the legend and so fixes
 * the plot's top, and the axis calls fix the scale that the marks need. nice_ticks picks both the
 * grid lines and the ends of the scale.
 */
#include "kaz_report/plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "kaz_report/svg.hpp"

namespace kaz_report {
namespace {

constexpr double chart_width = 960;
constexpr double chart_height = 400;
constexpr double left_margin = 90;
constexpr double right_margin = 24;
constexpr double char_width = 7;  // of 12-pixel text, about
constexpr const char* grid_colour = "#e3e3e3";
constexpr const char* axis_colour = "#555555";

std::string format(const char* pattern, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, v);
    return buffer;
}

// Starts inverted, so the first value added becomes both ends. A NaN leaves the range as it was,
// since std::min and std::max keep their first argument when the comparison fails.
struct Range {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    void add(double v) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
};

// Axes, grid, ticks and legend around a plot area; maps data to pixels.
class Frame {
public:
    Frame(std::string_view label, const Axes& axes, const std::vector<std::string>& legend,
          double bottom_margin)
        : svg_(chart_width, chart_height, label), axes_(axes) {
        draw_legend(legend);
        bottom_ = chart_height - bottom_margin;
    }

    // Numeric y axis over nice ticks covering [lo, hi]; counts take whole-number steps.
    void y_axis(double lo, double hi, bool counts = false) {
        // With lo at 0, a top of at least 5 keeps the step from falling below 1: 5 / 6 is 0.83,
        // which nice_ticks rounds up to 1.
        std::vector<double> ticks = nice_ticks(lo, counts ? std::max(hi, 5.0) : hi, 6);
        // The scale runs from the first tick to the last, not from lo to hi, and must be set
        // before y(t) is used below.
        y_lo_ = ticks.front();
        y_hi_ = ticks.back();
        for (double t : ticks) {
            svg_.line(left_margin, y(t), right(), y(t), grid_colour);
            svg_.text(left_margin - 8, y(t) + 4, tick_label(t), Svg::Anchor::end);
        }
    }
    // Numeric x axis likewise.
    void x_axis(double lo, double hi) {
        std::vector<double> ticks = nice_ticks(lo, hi, 8);
        x_lo_ = ticks.front();
        x_hi_ = ticks.back();
        for (double t : ticks) {
            svg_.line(x(t), top_, x(t), bottom_, grid_colour);
            svg_.text(x(t), bottom_ + 18, tick_label(t), Svg::Anchor::middle);
        }
    }
    // An x axis of categories: the left edge of band i is band_left(i).
    void x_categories(const std::vector<std::string>& names) {
        bands_ = names.size();
        // Rounded up: 60 names give 1, 61 give 2 and so 31 labels.
        std::size_t every = (names.size() + 59) / 60;  // at most 60 labels
        bool rotated = longest(names) * char_width > band_width() * every;
        for (std::size_t i = 0; i < names.size(); i += every) {
            double centre = band_left(i) + band_width() / 2;
            if (rotated)
                svg_.text(centre + 4, bottom_ + 12, names[i], Svg::Anchor::end, 11, -50);
            else
                svg_.text(centre, bottom_ + 18, names[i], Svg::Anchor::middle);
        }
    }

    double x(double v) const { return left_margin + (v - x_lo_) / (x_hi_ - x_lo_) * width(); }
    // Subtracted from the bottom because SVG's y grows downwards.
    double y(double v) const { return bottom_ - (v - y_lo_) / (y_hi_ - y_lo_) * height(); }
    double band_width() const { return width() / static_cast<double>(bands_); }
    double band_left(std::size_t i) const {
        return left_margin + band_width() * static_cast<double>(i);
    }
    Svg& svg() { return svg_; }

    std::string finish() {
        svg_.line(left_margin, bottom_, right(), bottom_, axis_colour);
        svg_.line(left_margin, top_, left_margin, bottom_, axis_colour);
        svg_.text(left_margin + width() / 2, chart_height - 8, axes_.x_label,
                  Svg::Anchor::middle, 13);
        svg_.text(18, top_ + height() / 2, axes_.y_label, Svg::Anchor::middle, 13, -90);
        return svg_.finish();
    }

    // Counts bytes, so names with multi-byte characters are taken as longer than they look.
    static std::size_t longest(const std::vector<std::string>& names) {
        std::size_t n = 0;
        for (const std::string& name : names) n = std::max(n, name.size());
        return n;
    }

private:
    // Entries flow left to right and wrap; the plot starts below them.
    void draw_legend(const std::vector<std::string>& names) {
        double x = left_margin, y = 18;
        for (std::size_t i = 0; i < names.size(); ++i) {
            double w = 22 + static_cast<double>(names[i].size()) * char_width + 18;
            // An entry too wide for a whole row stays put when it already starts at the margin;
            // wrapping it would only leave an empty row.
            if (x + w > right() && x > left_margin) {
                x = left_margin;
                y += 18;
            }
            svg_.rect(x, y - 10, 12, 12, series_colour(i));
            svg_.text(x + 18, y, names[i]);
            x += w;
        }
        top_ = y + 16;
    }
    double right() const { return chart_width - right_margin; }
    double width() const { return right() - left_margin; }
    double height() const { return bottom_ - top_; }

    Svg svg_;
    Axes axes_;
    double top_ = 0, bottom_ = 0;
    double x_lo_ = 0, x_hi_ = 1, y_lo_ = 0, y_hi_ = 1;
    std::size_t bands_ = 1;
};

std::vector<std::string> names_of(const auto& series) {
    std::vector<std::string> names;
    for (const auto& s : series) names.push_back(s.name);
    return names;
}

// Bins shared by all series: one per whole number over a short range of whole numbers,
// else about 20 of a round width.
struct Bins {
    double start = 0;
    double width = 1;
    std::size_t count = 1;
    std::size_t of(double v) const {
        // Clamped at 0 before the cast, as turning a negative double into an unsigned type is
        // undefined. A value on the last edge belongs to the last bin: with start 0, width 5 and 4
        // bins, 20 gives 4, cut to 3.
        auto i = static_cast<std::size_t>(std::max(0.0, std::floor((v - start) / width)));
        return std::min(i, count - 1);
    }
};

Bins bins_for(const std::vector<ValueSeries>& series) {
    Range range;
    bool whole = true;
    for (const ValueSeries& s : series)
        for (double v : s.values) {
            range.add(v);
            whole = whole && v == std::floor(v);
        }
    // Starting half a unit low centres each bin on its number: values 3 to 7 give start 2.5 and 5
    // bins, and 7 falls in floor(4.5) = 4, the last.
    if (whole && range.hi - range.lo < 40)
        return Bins{range.lo - 0.5, 1, static_cast<std::size_t>(range.hi - range.lo) + 1};
    std::vector<double> edges = nice_ticks(range.lo, range.hi, 20);
    double width = edges[1] - edges[0];
    return Bins{edges.front(), width, edges.size() - 1};
}

}  // namespace

// Ticks at multiples of 1, 2 or 5 times a power of ten; target is the number of steps aimed at,
// not a limit. For 0 to 97 with target 6, raw is 16.2, norm 1.62 and the step 20, so the ticks run
// from 0 to 100.
std::vector<double> nice_ticks(double lo, double hi, int target) {
    if (lo > hi) std::swap(lo, hi);
    // A single value is widened, 50 to 45 and 55, 0 to -1 and 1; a span of zero would give
    // log10(0) below.
    if (lo == hi) {
        double pad = lo == 0 ? 1 : std::abs(lo) * 0.1;
        lo -= pad;
        hi += pad;
    }
    double raw = (hi - lo) / std::max(target, 1);
    double magnitude = std::pow(10, std::floor(std::log10(raw)));
    double norm = raw / magnitude;
    double step = (norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10) * magnitude;
    double first = std::floor(lo / step), last = std::ceil(hi / step);
    std::vector<double> ticks;
    // Multiplying a whole k avoids the error that adding up steps would gather; the test below
    // turns a negative zero into a plain 0 for the label.
    for (double k = first; k <= last; ++k) {
        double t = k * step;
        ticks.push_back(std::abs(t) < step * 1e-9 ? 0 : t);
    }
    // A lone tick would make a scale of no width, by which x() and y() divide.
    if (ticks.size() < 2) ticks.push_back(ticks.back() + step);
    return ticks;
}

std::string tick_label(double v) {
    double a = std::abs(v);
    if (a >= 1e9) return format("%.4g", v / 1e9) + "G";
    if (a >= 1e6) return format("%.4g", v / 1e6) + "M";
    if (a >= 1e4) return format("%.4g", v / 1e3) + "k";
    return format("%.6g", v);
}

std::string_view series_colour(std::size_t i) {
    static constexpr const char* colours[] = {"#0072b2", "#d55e00", "#009e73", "#cc79a7",
                                              "#e69f00", "#56b4e9", "#8c564b", "#333333"};
    return colours[i % std::size(colours)];
}

std::string scatter_chart(std::string_view label, const Axes& axes,
                          const std::vector<PointSeries>& series, bool diagonal) {
    Range xs, ys;
    for (const PointSeries& s : series)
        for (auto [x, y] : s.points) {
            xs.add(x);
            ys.add(y);
        }
    if (diagonal) {
        xs.add(ys.lo);
        xs.add(ys.hi);
        ys = xs;
    }
    Frame frame(label, axes, names_of(series), 56);
    frame.y_axis(ys.lo, ys.hi);
    frame.x_axis(xs.lo, xs.hi);
    if (diagonal) {
        // The same call as in x_axis, so the line runs from the first x tick to the last.
        std::vector<double> ends = nice_ticks(xs.lo, xs.hi, 8);
        frame.svg().line(frame.x(ends.front()), frame.y(ends.front()), frame.x(ends.back()),
                         frame.y(ends.back()), "#888888", 1, true);
    }
    for (std::size_t i = 0; i < series.size(); ++i)
        for (auto [x, y] : series[i].points)
            frame.svg().circle(frame.x(x), frame.y(y), 3, series_colour(i), {}, 0.7);
    return frame.finish();
}

std::string bar_chart(std::string_view label, const Axes& axes,
                      const std::vector<std::string>& categories,
                      const std::vector<BarSeries>& series, bool counts) {
    Range heights;
    // Bars grow from zero, so it must be on the scale.
    heights.add(0);
    for (const BarSeries& s : series)
        for (double h : s.heights)
            if (!std::isnan(h)) heights.add(h);
    // The same sum as Frame::band_width(), needed here since the bottom margin must be known
    // before the Frame is built.
    double band = (chart_width - left_margin - right_margin) /
                  static_cast<double>(std::max<std::size_t>(categories.size(), 1));
    // x_categories compares with the width of one band or more, so whenever it turns the labels,
    // this has made room for them.
    bool rotated = static_cast<double>(Frame::longest(categories)) * char_width > band;
    // A character 7 pixels wide drops about 5.4 at a slant of 50 degrees: 20 characters ask for
    // 150 pixels, and from 28 on the cap of 190 holds.
    double bottom = rotated ? std::min(190.0, 40 + Frame::longest(categories) * 5.5) : 56;
    Frame frame(label, axes, names_of(series), bottom);
    frame.y_axis(heights.lo, heights.hi, counts);
    frame.x_categories(categories);
    // The series share 80% of a band: 84.6 pixels and two series give bars of 33.84.
    double bar = frame.band_width() * 0.8 / static_cast<double>(series.size());
    for (std::size_t s = 0; s < series.size(); ++s)
        for (std::size_t c = 0; c < categories.size() && c < series[s].heights.size(); ++c) {
            double h = series[s].heights[c];
            if (std::isnan(h)) continue;  // no bar for this category
            double x = frame.band_left(c) + frame.band_width() * 0.1 + bar * s;
            // A negative bar hangs from the zero line, so the value gives its base instead of its
            // top and the height stays positive; the half pixel below keeps a zero visible.
            double top = frame.y(std::max(h, 0.0)), base = frame.y(std::min(h, 0.0));
            frame.svg().rect(x, top, bar, std::max(base - top, 0.5), series_colour(s),
                             series[s].name + ", " + categories[c] + ": " + format("%.6g", h));
        }
    return frame.finish();
}

std::string histogram(std::string_view label, const Axes& axes,
                      const std::vector<ValueSeries>& series) {
    Bins bins = bins_for(series);
    std::vector<std::vector<double>> counts(series.size(), std::vector<double>(bins.count));
    double most = 0;
    for (std::size_t s = 0; s < series.size(); ++s)
        for (double v : series[s].values) most = std::max(most, ++counts[s][bins.of(v)]);
    Frame frame(label, axes, names_of(series), 56);
    frame.y_axis(0, most, true);
    double end = bins.start + bins.width * static_cast<double>(bins.count);
    frame.x_axis(bins.start, end);
    for (std::size_t b = 0; b < bins.count; ++b) {
        double lo = bins.start + bins.width * static_cast<double>(b);
        double left = frame.x(lo), right = frame.x(lo + bins.width);
        double bar = (right - left) * 0.9 / static_cast<double>(series.size());
        for (std::size_t s = 0; s < series.size(); ++s) {
            // Without this, empty bins would leave rects of no height with tooltips.
            if (counts[s][b] == 0) continue;
            double top = frame.y(counts[s][b]);
            frame.svg().rect(left + (right - left) * 0.05 + bar * s, top, bar,
                             frame.y(0) - top, series_colour(s),
                             series[s].name + ": " + format("%.0f", counts[s][b]) + " from " +
                                 format("%.6g", lo) + " to below " +
                                 format("%.6g", lo + bins.width));
        }
    }
    return frame.finish();
}

}  // namespace kaz_report
