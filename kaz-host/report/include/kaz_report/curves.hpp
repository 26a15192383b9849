#pragma once
// The curves that compare plug-ins over the instances of a section, one point per instance
// with a tooltip naming it, sorted by x and with y the fraction of the section's instances:
//  - performance profiles (Dolan and More, 2002): at ratio tau, the fraction of instances on
//    which a plug-in's cost is within tau times the least cost of any plug-in on it;
//  - distribution functions of the gap: at g, the fraction of instances with a gap of at most g.
// A run that did not end "solved" or lacks the cost, and a run without a gap, is never within
// any tau or g: the curve then stays below 1.
#include <vector>

#include "kaz_report/plot.hpp"
#include "kaz_report/results.hpp"
#include "kaz_report/sections.hpp"

namespace kaz_report {

enum class Cost { fuel, wall_seconds };

// One series per plug-in of the section, coloured by its place in `input`.
std::vector<PointSeries> performance_profiles(const ReportInput& input, const Section& section,
                                              Cost cost);
std::vector<PointSeries> gap_distributions(const ReportInput& input, const Section& section);

}  // namespace kaz_report
