#pragma once
// The report page: one self-contained HTML document (inline SVG, style and one script allowed
// by its digest; nothing fetched). At the top what was read and what drew it, the plug-ins, the
// summary and, for several plug-ins, the comparison of each with the first; fuel against n and
// wall time; then one section per source of instances (each generated track, each folder of
// challenge files) with its summary, gaps, values, distributions, performance profiles, paired
// differences and a table of its instances.
#include <cstddef>
#include <string>

#include "kaz_report/results.hpp"

namespace kaz_report {

// Scatter plots draw at most this many points each; beyond it the points are thinned, evenly
// in each series' order with its first and last, and the caption says so.
inline constexpr std::size_t max_drawn_points = 5000;
// Step curves (distributions, profiles) likewise; they keep their shape with fewer.
inline constexpr std::size_t max_curve_points = 1000;

struct PageOptions {
    std::string title = "kaz report";
    std::string kaz_version;  // of the kaz that draws the page
    std::string drawn_at;     // "2026-12-31 22:16 UTC"
    // A link to the CSV of all rows written beside the page, as an address relative to the
    // page (percent-encoded); "" for none.
    std::string csv_href;
    std::string csv_name;  // the link's text
};

// `input` holds at least one result line.
std::string report_page(const ReportInput& input, const PageOptions& options);

}  // namespace kaz_report
