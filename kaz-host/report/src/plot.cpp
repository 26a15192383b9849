/*
 * Draws scatter, step, bar and histogram charts as SVG text. Each chart first collects the ranges
 * of its data, then builds a Frame, which lays out the legend and plot area, sets the axes and
 * turns data values into pixels; marks are drawn through the frame and finish closes the picture.
 * Axes run from their first to their last tick, not from the lowest to the highest value, so the
 * tick functions decide what a chart covers. The frame's axes must be set before a value is
 * mapped, since until then the mapping covers 0 to 1.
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
constexpr double names_per_bar = 5;  // instances a histogram bar's tooltip names

// The pattern must take exactly one double. Output beyond 63 characters is cut off by snprintf,
// not written past the buffer.
std::string format(const char* pattern, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, v);
    return buffer;
}

// Starts inside out, with lo above hi, so the first value added sets both ends and a range nothing
// was added to can be told by empty(). The lowest value above 0 is kept apart because a log axis
// has to start there even when the data holds zeros.
struct Range {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    double lowest_positive = std::numeric_limits<double>::infinity();
    void add(double v) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        if (v > 0) lowest_positive = std::min(lowest_positive, v);
    }
    bool empty() const { return lo > hi; }
};

// Where values fall along one axis, from 0 at its lower end to 1 at its upper end.
struct AxisMap {
    double lo = 0, hi = 1;
    Scale scale = Scale::linear;
    double fraction(double v) const {
        // Needs hi to differ from lo, which holds for axes built from ticks, as these number two
        // at least.
        if (scale == Scale::linear) return (v - lo) / (hi - lo);
        // Zero and negative values have no logarithm to place, so they sit at the lower end of the
        // axis.
        if (v <= lo) return 0;
        // From 1 to 100, the value 10 falls at (1 - 0) / (2 - 0) = 0.5, the middle.
        return (std::log10(v) - std::log10(lo)) / (std::log10(hi) - std::log10(lo));
    }
};

// The ticks of an axis over `range`: round steps, or powers of ten on a log scale (which
// needs a value above 0; without one the axis is linear).
std::vector<double> ticks_for(const Range& range, Scale scale, int target) {
    // Without data the axis still needs a span, so it shows 0 to 1.
    if (range.empty()) return nice_ticks(0, 1, target);
    if (scale == Scale::log && std::isfinite(range.lowest_positive))
        return log_ticks(range.lowest_positive, range.hi);
    return nice_ticks(range.lo, range.hi, target);
}

// Axes, grid, ticks and legend around a plot area; maps data to pixels.
class Frame {
public:
    // The legend is laid out first because its number of rows decides where the plot area starts.
    // After this, set the y and x axes, draw the marks, then call finish.
    Frame(std::string_view label, const Axes& axes, const std::vector<std::string>& legend,
          const std::vector<std::size_t>& colours, double bottom_margin)
        : svg_(chart_width, chart_height, label), axes_(axes) {
        draw_legend(legend, colours);
        bottom_ = chart_height - bottom_margin;
    }

    // Numeric y axis over ticks covering the range; counts take whole-number steps.
    void y_axis(Range range, Scale scale, bool counts = false) {
        // Stretching the range to 5 keeps steps at 1 or more: 0 to 5 with 6 steps asked gives a
        // raw step of 0.83, which rounds up to 1. The range is a copy, so the caller's is
        // untouched.
        if (counts) range.add(5);
        std::vector<double> ticks = ticks_for(range, scale, 6);
        // The map must be set before the loop, which already places grid lines through y(t).
        y_ = {ticks.front(), ticks.back(), scale_of(ticks, scale)};
        for (double t : ticks) {
            svg_.line(left_margin, y(t), right(), y(t), grid_colour);
            svg_.text(left_margin - 8, y(t) + 4, tick_label(t), Svg::Anchor::end);
        }
    }
    // Numeric x axis likewise.
    void x_axis(const Range& range, Scale scale) {
        std::vector<double> ticks = ticks_for(range, scale, 8);
        x_ = {ticks.front(), ticks.back(), scale_of(ticks, scale)};
        for (double t : ticks) {
            svg_.line(x(t), top_, x(t), bottom_, grid_colour);
            svg_.text(x(t), bottom_ + 18, tick_label(t), Svg::Anchor::middle);
        }
    }
    // An x axis of categories: the left edge of band i is band_left(i).
    void x_categories(const std::vector<std::string>& names) {
        bands_ = names.size();
        // Rounds up, so 60 names are all labelled, while 150 names give 209 / 60 = 3 and every
        // third one, 50 in all.
        std::size_t every = (names.size() + 59) / 60;  // at most 60 labels
        // A label may use the width of all the bands up to the next label. Ten bands are 84.6
        // pixels each: 12 characters take about 84 and stay level, 13 take 91 and are turned.
        bool rotated = static_cast<double>(longest(names)) * char_width >
                       band_width() * static_cast<double>(every);
        for (std::size_t i = 0; i < names.size(); i += every) {
            double centre = band_left(i) + band_width() / 2;
            // A turned name is anchored at its end, so it finishes under its own band and runs
            // down to the left.
            if (rotated)
                svg_.text(centre + 4, bottom_ + 12, names[i], Svg::Anchor::end, 11, -50);
            else
                svg_.text(centre, bottom_ + 18, names[i], Svg::Anchor::middle);
        }
    }

    double x(double v) const { return left_margin + x_.fraction(v) * width(); }
    // Subtracts from the bottom, because SVG's y grows downwards while values grow upwards.
    double y(double v) const { return bottom_ - y_.fraction(v) * height(); }
    double left() const { return left_margin; }
    double right() const { return chart_width - right_margin; }
    // Depends on x_categories having set the number of bands; before that the whole width counts
    // as one band.
    double band_width() const { return width() / static_cast<double>(bands_); }
    double band_left(std::size_t i) const {
        return left_margin + band_width() * static_cast<double>(i);
    }
    Svg& svg() { return svg_; }

    // Draws the two axis lines after the marks, so they lie on top of them, then the axis titles,
    // the y title turned by 90 degrees.
    std::string finish() {
        svg_.line(left_margin, bottom_, right(), bottom_, axis_colour);
        svg_.line(left_margin, top_, left_margin, bottom_, axis_colour);
        svg_.text(left_margin + width() / 2, chart_height - 8, axes_.x_label, Svg::Anchor::middle,
                  13);
        svg_.text(18, top_ + height() / 2, axes_.y_label, Svg::Anchor::middle, 13, -90);
        return svg_.finish();
    }

    // Counts bytes, so names with non-ASCII characters are taken as longer than they look, which
    // leans towards turning labels. It is static because bar_chart needs it before a frame exists.
    static std::size_t longest(const std::vector<std::string>& names) {
        std::size_t n = 0;
        for (const std::string& name : names) n = std::max(n, name.size());
        return n;
    }

private:
    // A log axis needs ticks above 0.
    static Scale scale_of(const std::vector<double>& ticks, Scale wanted) {
        // Falls back to linear when the ticks reach 0 or below, as happens when a log axis was
        // asked for without a positive value.
        return wanted == Scale::log && ticks.front() > 0 ? Scale::log : Scale::linear;
    }
    // Entries flow left to right and wrap; the plot starts below them.
    void draw_legend(const std::vector<std::string>& names,
                     const std::vector<std::size_t>& colours) {
        double x = left_margin, y = 18;
        svg_.begin_group("legend");
        for (std::size_t i = 0; i < names.size(); ++i) {
            double w = 22 + static_cast<double>(names[i].size()) * char_width + 18;
            // Wraps when the entry would pass the right edge, but not for the first in a row, so
            // an overlong name leaves no empty row. Entries with 10 characters are 110 pixels
            // wide: seven end at 860, and the eighth would reach 970, past 936, so it wraps.
            if (x + w > right() && x > left_margin) {
                x = left_margin;
                y += 18;
            }
            svg_.rect(x, y - 10, 12, 12, series_colour(colours[i]));
            svg_.text(x + 18, y, names[i]);
            x += w;
        }
        svg_.end_group();
        // One row of entries puts the top of the plot at 34, two rows at 52.
        top_ = y + 16;
    }
    double width() const { return right() - left_margin; }
    double height() const { return bottom_ - top_; }

    Svg svg_;
    Axes axes_;
    // Pixel positions of the plot area's edges, both fixed by the constructor and read by all
    // later drawing.
    double top_ = 0, bottom_ = 0;
    AxisMap x_, y_;
    std::size_t bands_ = 1;
};

// Works for point, bar and value series alike, as it needs only a name member; colours_of does the
// same for colour. Both keep the order of the series, so names and colours match by index in the
// legend.
std::vector<std::string> names_of(const auto& series) {
    std::vector<std::string> names;
    for (const auto& s : series) names.push_back(s.name);
    return names;
}

std::vector<std::size_t> colours_of(const auto& series) {
    std::vector<std::size_t> colours;
    for (const auto& s : series) colours.push_back(s.colour);
    return colours;
}

// Bins shared by all series: one per whole number over a short range of whole numbers,
// else about 20 of a round width.
struct Bins {
    double start = 0;
    double width = 1;
    std::size_t count = 1;
    std::size_t of(double v) const {
        // Each bin takes its lower edge but not its upper one. With start 0, width 5 and 4 bins,
        // the value 20 would be bin 4 and is pulled back into bin 3; values below the start go to
        // bin 0.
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
    // The start is moved by half so that whole numbers fall in the middle of their bars: values 3
    // to 7 give a start of 2.5 and 5 bins of width 1.
    if (whole && range.hi - range.lo < 40)
        return Bins{range.lo - 0.5, 1, static_cast<std::size_t>(range.hi - range.lo) + 1};
    // Neighbouring ticks serve as bin edges, so there is one bin fewer than ticks: 0 to 100 gives
    // a step of 5, 21 edges and 20 bins.
    std::vector<double> edges = nice_ticks(range.lo, range.hi, 20);
    double width = edges[1] - edges[0];
    return Bins{edges.front(), width, edges.size() - 1};
}

}  // namespace

std::vector<double> nice_ticks(double lo, double hi, int target) {
    if (lo > hi) std::swap(lo, hi);
    if (lo == hi) {
        // A single value has no span to divide, so a tenth is added on each side, 50 becoming 45
        // to 55; for 0, where a tenth is nothing, it is 1.
        double pad = lo == 0 ? 1 : std::abs(lo) * 0.1;
        lo -= pad;
        hi += pad;
    }
    double raw = (hi - lo) / std::max(target, 1);
    double magnitude = std::pow(10, std::floor(std::log10(raw)));
    double norm = raw / magnitude;
    // Rounds the raw step to 1, 2, 5 or 10 times a power of ten. For 0 to 37 with a target of 8
    // the raw step is 4.625, so the step is 5. The target is thus aimed at, not met exactly.
    double step = (norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10) * magnitude;
    // Rounded outwards, so the ticks enclose the range: 0 to 37 in steps of 5 ends at 40.
    double first = std::floor(lo / step), last = std::ceil(hi / step);
    std::vector<double> ticks;
    for (double k = first; k <= last; ++k) {
        // Multiplying instead of adding step after step keeps rounding errors from piling up along
        // the axis.
        double t = k * step;
        // Turns a negative zero, or a value next to nothing beside the step, into a plain 0, so
        // the label reads 0.
        ticks.push_back(std::abs(t) < step * 1e-9 ? 0 : t);
    }
    if (ticks.size() < 2) ticks.push_back(ticks.back() + step);
    return ticks;
}

// Needs lo above 0, which ticks_for ensures by passing the lowest positive value. The range 3 to
// 40 first gives 1, 2, 5, 10, 20, 50 and 100, then is trimmed to 2 through 50.
std::vector<double> log_ticks(double lo, double hi) {
    double first = std::floor(std::log10(lo)), last = std::ceil(std::log10(hi));
    // When both ends are the same power of ten there is no decade between them, so one is added
    // above.
    if (last <= first) last = first + 1;
    // Under three decades, powers of ten alone would leave few ticks, so 2 and 5 times each power
    // are added.
    bool fine = last - first < 3;
    std::vector<double> ticks;
    for (double e = first; e <= last; ++e) {
        double power = std::pow(10, e);
        ticks.push_back(power);
        if (fine && e < last) {
            ticks.push_back(2 * power);
            ticks.push_back(5 * power);
        }
    }
    // Trimmed to the ticks next to the range on either side.
    auto below = std::upper_bound(ticks.begin(), ticks.end(), lo * (1 + 1e-12));
    // Keeps the last tick at or below lo as the axis start. The tiny tolerance lets a tick that
    // equals lo but for rounding count as being at lo.
    ticks.erase(ticks.begin(), below == ticks.begin() ? below : below - 1);
    auto above = std::lower_bound(ticks.begin(), ticks.end(), hi * (1 - 1e-12));
    // Keeps the first tick at or above hi and drops those after it, so the axis still reaches the
    // largest value.
    if (above != ticks.end()) ticks.erase(above + 1, ticks.end());
    // If lo and hi are both 2, trimming leaves the tick 2 alone; adding 20 gives the axis a
    // length.
    if (ticks.size() < 2) ticks.push_back(ticks.back() * 10);
    return ticks;
}

// Thousands are shortened only from 10000 on: 5000 stays "5000" and 12500 becomes "12.5k". The
// size is judged without the sign, the number printed with it.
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
    // Colours repeat after the eighth, so index 8 looks like index 0.
    return colours[i % std::size(colours)];
}

Scale scale_for(const std::vector<double>& values) {
    Range range;
    for (double v : values) range.add(v);
    // Logarithmic from a hundredfold spread of the positive values on: 0, 1 and 150 qualify, with
    // 0 drawn at the lower end. Without a positive value, or without values at all, the scale is
    // linear.
    return std::isfinite(range.lowest_positive) && range.hi >= 100 * range.lowest_positive
               ? Scale::log
               : Scale::linear;
}

// Cuts the series in place when together they exceed the limit, each in proportion to its size,
// and returns the count from before the cut so that callers can tell whether points were dropped.
std::size_t thin(std::vector<PointSeries>& series, std::size_t limit) {
    std::size_t total = 0;
    for (const PointSeries& s : series) total += s.points.size();
    if (total <= limit) return total;
    for (PointSeries& s : series) {
        std::size_t size = s.points.size();
        // With a limit of 1000 and 4000 points in all, a series of 1000 keeps 250. The least is 2,
        // for the first and last point and so that keep - 1 below is not 0; many tiny series can
        // therefore take the sum slightly above the limit.
        std::size_t keep = std::max<std::size_t>(2, size * limit / total);
        if (keep >= size) continue;
        // As keep is below size, the chosen indices strictly increase and no point is moved out
        // twice: of 10 points keeping 4 takes 0, 3, 6 and 9.
        std::vector<Point> kept;
        kept.reserve(keep);
        // Evenly spaced indices from 0 to size - 1, both included.
        for (std::size_t k = 0; k < keep; ++k)
            kept.push_back(std::move(s.points[k * (size - 1) / (keep - 1)]));
        s.points = std::move(kept);
    }
    return total;
}

std::string scatter_chart(std::string_view label, const Axes& axes,
                          const std::vector<PointSeries>& series, ScatterLines lines) {
    Range xs, ys;
    for (const PointSeries& s : series)
        for (const Point& p : s.points) {
            xs.add(p.x);
            ys.add(p.y);
        }
    // Puts 0 inside the y range, or the line drawn there could fall outside the plot.
    if (lines.y_zero) ys.add(0);
    Scale x_scale = axes.x_scale, y_scale = axes.y_scale;
    // For a comparison of x with y, both axes take the joint range and the x scale, so that equal
    // pairs lie along the dashed line.
    if (lines.diagonal) {
        xs.add(ys.lo);
        xs.add(ys.hi);
        ys = xs;
        y_scale = x_scale;
    }
    Frame frame(label, axes, names_of(series), colours_of(series), 56);
    frame.y_axis(ys, y_scale);
    frame.x_axis(xs, x_scale);
    if (lines.diagonal) {
        // Asks for the same ticks as x_axis does, target 8 included, so the line spans the full x
        // axis.
        std::vector<double> ends = ticks_for(xs, x_scale, 8);
        frame.svg().line(frame.x(ends.front()), frame.y(ends.front()), frame.x(ends.back()),
                         frame.y(ends.back()), "#888888", 1, true);
    }
    if (lines.y_zero)
        frame.svg().line(frame.left(), frame.y(0), frame.right(), frame.y(0), "#888888", 1, true);
    for (const PointSeries& s : series) {
        frame.svg().begin_group("series", s.colour, series_colour(s.colour), 0.7);
        for (const Point& p : s.points)
            frame.svg().circle(frame.x(p.x), frame.y(p.y), 3, {}, p.tooltip);
        frame.svg().end_group();
    }
    return frame.finish();
}

std::string step_chart(std::string_view label, const Axes& axes,
                       const std::vector<PointSeries>& series) {
    Range xs, ys;
    // Shares run from 0 to 1, so y is fixed to that whatever the points hold, and curves in
    // different charts can be compared by height.
    ys.add(0);
    ys.add(1);
    for (const PointSeries& s : series)
        for (const Point& p : s.points) xs.add(p.x);
    Frame frame(label, axes, names_of(series), colours_of(series), 56);
    frame.y_axis(ys, Scale::linear);
    frame.x_axis(xs, axes.x_scale);
    for (const PointSeries& s : series) {
        // Sorts pointers, as the series are const. The stable sort keeps points of equal x in
        // their given order, so a cumulative y still rises through them.
        std::vector<const Point*> sorted;
        for (const Point& p : s.points) sorted.push_back(&p);
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Point* a, const Point* b) { return a->x < b->x; });
        std::string_view colour = series_colour(s.colour);
        frame.svg().begin_group("series", s.colour, colour, 0.8);
        // Starts at the left edge at height 0, goes level to each point's x and only then up to
        // its y, so the share changes exactly at the x where it is reached. The last level stretch
        // runs on to the right edge.
        std::string d = "M" + svg_number(frame.left()) + " " + svg_number(frame.y(0));
        for (const Point* p : sorted)
            d += "H" + svg_number(frame.x(p->x)) + "V" + svg_number(frame.y(p->y));
        d += "H" + svg_number(frame.right());
        frame.svg().path(d, colour, 2);
        // Drawn after the path, so the dots that carry the tooltips lie on top of the curve.
        for (const Point* p : sorted)
            frame.svg().circle(frame.x(p->x), frame.y(p->y), 2.5, {}, p->tooltip);
        frame.svg().end_group();
    }
    return frame.finish();
}

std::string bar_chart(std::string_view label, const Axes& axes,
                      const std::vector<std::string>& categories,
                      const std::vector<BarSeries>& series, bool counts) {
    Range heights;
    // Bars grow from 0, so 0 must be on the axis even when all heights are far from it. NaN
    // heights are left out of the range and get no bar.
    heights.add(0);
    for (const BarSeries& s : series)
        for (double h : s.heights)
            if (!std::isnan(h)) heights.add(h);
    // Works out the band width by hand because the frame's constructor already needs the bottom
    // margin, which depends on whether the names fit their bands.
    double band = (chart_width - left_margin - right_margin) /
                  static_cast<double>(std::max<std::size_t>(categories.size(), 1));
    double longest = static_cast<double>(Frame::longest(categories));
    bool rotated = longest * char_width > band;
    // Turned names need room by length: 20 characters give 40 + 110 = 150 pixels. The cap of 190
    // keeps very long names from squeezing out the plot.
    double bottom = rotated ? std::min(190.0, 40 + longest * 5.5) : 56;
    Frame frame(label, axes, names_of(series), colours_of(series), bottom);
    frame.y_axis(heights, Scale::linear, counts);
    frame.x_categories(categories);
    // The bars of a category share 80 % of its band, leaving 10 % free on each side: four series
    // get 20 % each.
    double bar = frame.band_width() * 0.8 / static_cast<double>(series.size());
    for (std::size_t s = 0; s < series.size(); ++s) {
        frame.svg().begin_group("series", series[s].colour);
        // A series may have fewer heights than there are categories; the rest stay without a bar.
        for (std::size_t c = 0; c < categories.size() && c < series[s].heights.size(); ++c) {
            double h = series[s].heights[c];
            if (std::isnan(h)) continue;  // no bar for this category
            double x = frame.band_left(c) + frame.band_width() * 0.1 + bar * static_cast<double>(s);
            // A positive bar reaches from its height down to 0, a negative one from 0 down to its
            // height, so top is the upper edge in both cases.
            double top = frame.y(std::max(h, 0.0)), base = frame.y(std::min(h, 0.0));
            // At least half a pixel high, so a height of 0 still leaves a thin line that can show
            // its tooltip.
            frame.svg().rect(x, top, bar, std::max(base - top, 0.5),
                             series_colour(series[s].colour),
                             series[s].name + ", " + categories[c] + ": " + format("%.6g", h));
        }
        frame.svg().end_group();
    }
    return frame.finish();
}

std::string histogram(std::string_view label, const Axes& axes,
                      const std::vector<ValueSeries>& series) {
    Bins bins = bins_for(series);
    // Both tables are indexed by series and then by bin, and all series use the same bins, so
    // their bars can stand side by side.
    std::vector<std::vector<double>> counts(series.size(), std::vector<double>(bins.count));
    std::vector<std::vector<std::string>> named(series.size(),
                                                std::vector<std::string>(bins.count));
    Range most;
    most.add(0);
    for (std::size_t s = 0; s < series.size(); ++s)
        for (std::size_t i = 0; i < series[s].values.size(); ++i) {
            std::size_t b = bins.of(series[s].values[i]);
            // Follows the tallest bar of a single series, not the sum over series, because bars
            // are set next to each other and not stacked.
            most.add(++counts[s][b]);
            // Only the first five names per bar are kept, the first introduced by a colon. A
            // series may come with fewer names than values, or none.
            if (i < series[s].names.size() && counts[s][b] <= names_per_bar)
                named[s][b] += (counts[s][b] == 1 ? ": " : ", ") + series[s].names[i];
        }
    Frame frame(label, axes, names_of(series), colours_of(series), 56);
    frame.y_axis(most, Scale::linear, true);
    // The x axis covers the bins from the first edge to the last, rather than the values, so the
    // outer bars fit in whole.
    Range edges;
    edges.add(bins.start);
    edges.add(bins.start + bins.width * static_cast<double>(bins.count));
    frame.x_axis(edges, Scale::linear);
    for (std::size_t s = 0; s < series.size(); ++s) {
        frame.svg().begin_group("series", series[s].colour);
        for (std::size_t b = 0; b < bins.count; ++b) {
            // Empty bins draw nothing, unlike a height of 0 in a bar chart.
            if (counts[s][b] == 0) continue;
            double lo = bins.start + bins.width * static_cast<double>(b);
            double left = frame.x(lo), right = frame.x(lo + bins.width);
            // The bars of a bin share 90 % of its width, with 5 % free on each side, which sets
            // neighbouring bins apart.
            double bar = (right - left) * 0.9 / static_cast<double>(series.size());
            double top = frame.y(counts[s][b]);
            // A bar of 7 values might read "A: 7 from 10 to below 15: a, b, c, d, e and 2 more".
            // The count of further names is added only if names were given.
            frame.svg().rect(left + (right - left) * 0.05 + bar * static_cast<double>(s), top, bar,
                             frame.y(0) - top, series_colour(series[s].colour),
                             series[s].name + ": " + format("%.0f", counts[s][b]) + " from " +
                                 format("%.6g", lo) + " to below " +
                                 format("%.6g", lo + bins.width) + named[s][b] +
                                 (counts[s][b] > names_per_bar && !named[s][b].empty()
                                      ? format(" and %.0f more", counts[s][b] - names_per_bar)
                                      : ""));
        }
        frame.svg().end_group();
    }
    return frame.finish();
}

}  // namespace kaz_report
