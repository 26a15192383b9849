#pragma once
// Pieces the page and its sections share: table cells, notes and headings (texts escaped),
// the summary table, and charts thinned to what a page can hold.
#include <cstdint>
#include <string>
#include <vector>

#include "kaz_report/plot.hpp"
#include "kaz_report/results.hpp"

namespace kaz_report {

std::string cell(const std::string& text);  // right-aligned, for figures
std::string text_cell(const std::string& text);
std::string code_cell(const std::string& text);
std::string note(const std::string& text);
std::string heading(const std::string& text, const std::string& id = {});
std::string subheading(const std::string& text);
std::string whole(std::int64_t v);
// "1 line", "2 lines".
std::string plural(std::size_t n, const std::string& one, const std::string& many);

// One row per plug-in: lines, counts by status, value and fuel mean, min and max.
std::string summary_table(const std::vector<std::string>& labels,
                          const std::vector<LinesSummary>& summaries, const std::string& id);

// A scatter plot thinned to max_drawn_points, with a note when it is, each axis logarithmic
// when its values span decades (but for y with a line at 0).
std::string thinned_scatter(const std::string& label, Axes axes, std::vector<PointSeries> series,
                            ScatterLines lines = {});
// Step curves with y from 0 to 1, thinned to max_curve_points; x logarithmic likewise.
std::string thinned_curves(const std::string& label, Axes axes, std::vector<PointSeries> series);
bool any_points(const std::vector<PointSeries>& series);

}  // namespace kaz_report
