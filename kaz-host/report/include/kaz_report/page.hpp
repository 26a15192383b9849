#pragma once
// The report page: one self-contained HTML document (inline SVG and style, nothing fetched)
// with the summary table, status counts, the value histogram, fuel against n and against wall
// time, the gap to best-known values, and paired values when plug-ins are compared.
#include <string>

#include "kaz_report/results.hpp"

namespace kaz_report {

// Scatter plots draw at most this many points each; beyond it every k-th point is drawn and
// the caption says so.
inline constexpr std::size_t max_drawn_points = 5000;

// `input` holds at least one result line.
std::string report_page(const ReportInput& input);

}  // namespace kaz_report
