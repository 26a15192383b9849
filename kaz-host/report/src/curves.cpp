/*
 * Builds cumulative curves from a section's runs: x is a cost ratio or a gap, y the share of the
 * section's instances at or below it. Both entry points start from one empty series per plug-in of
 * the section, append points instance by instance with y left at 0, and let cumulate sort them and
 * fill y in. Position g in an instance's runs and gaps must mean position g in the section's
 * plug-ins, since it indexes the series directly.
 */
#include "kaz_report/curves.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "kaz_host/formatted.hpp"

namespace kaz_report {
namespace {

using kaz_host::formatted;

// Empty for a null run, a status other than solved, an absent figure or a cost not above 0, so the
// ratios below never divide by zero.
std::optional<double> cost_of(const RunLine* run, Cost cost) {
    if (!run || run->status != "solved") return std::nullopt;
    std::optional<double> c;
    if (cost == Cost::fuel && run->fuel_consumed) c = static_cast<double>(*run->fuel_consumed);
    if (cost == Cost::wall_seconds) c = run->wall_seconds;
    if (!c || *c <= 0) return std::nullopt;
    return c;
}

// Each series' points sorted by x, y the share of `instances` at or below x.
void cumulate(std::vector<PointSeries>& series, std::size_t instances) {
    for (PointSeries& s : series) {
        std::stable_sort(s.points.begin(), s.points.end(),
                         [](const Point& a, const Point& b) { return a.x < b.x; });
        // Divides by all instances, not by the points held, so 3 points over 4 instances end at
        // 0.75, not 1.
        for (std::size_t k = 0; k < s.points.size(); ++k)
            s.points[k].y = static_cast<double>(k + 1) / static_cast<double>(instances);
    }
}

std::vector<PointSeries> series_of(const ReportInput& input, const Section& section) {
    std::vector<PointSeries> series;
    // The colour is the index into input.plugins, which keeps a plug-in's colour the same in each
    // section.
    for (std::size_t p : section.plugins) series.push_back({input.plugins[p].label(), p, {}});
    return series;
}

}  // namespace

std::vector<PointSeries> performance_profiles(const ReportInput& input, const Section& section,
                                              Cost cost) {
    std::vector<PointSeries> series = series_of(input, section);
    for (const Instance& instance : section.instances) {
        // Stays infinite only if no run has a cost, and then the second loop adds no point either.
        double least = std::numeric_limits<double>::infinity();
        for (const RunLine* run : instance.runs)
            if (std::optional<double> c = cost_of(run, cost)) least = std::min(least, *c);
        for (std::size_t g = 0; g < instance.runs.size(); ++g)
            if (std::optional<double> c = cost_of(instance.runs[g], cost)) {
                double ratio = *c / least;
                series[g].points.push_back(
                    {ratio, 0,
                     instance.name + ": " + formatted("%.4g", ratio) + " times the least"});
            }
    }
    cumulate(series, section.instances.size());
    return series;
}

std::vector<PointSeries> gap_distributions(const ReportInput& input, const Section& section) {
    std::vector<PointSeries> series = series_of(input, section);
    for (const Instance& instance : section.instances)
        for (std::size_t g = 0; g < instance.runs.size(); ++g)
            if (instance.gaps[g])
                series[g].points.push_back(
                    {*instance.gaps[g], 0,
                     instance.name + ": gap " + formatted("%.4f", *instance.gaps[g]) + " %"});
    cumulate(series, section.instances.size());
    return series;
}

}  // namespace kaz_report
