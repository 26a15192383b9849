/*
 * Supplies the small HTML pieces and the shared table and charts of the report. The text helpers
 * each return a finished element with its text escaped, so callers pass plain text and must not
 * escape it first. The chart helpers take their series by value, thin them in place, choose axis
 * scales from the points that remain and hand the result to the plotting functions.
 */
#include "page_parts.hpp"

#include <algorithm>

#include "kaz_report/page.hpp"
#include "kaz_report/svg.hpp"

namespace kaz_report {

std::string cell(const std::string& text) {
    return "<td class=\"num\">" + escape_xml(text) + "</td>";
}
std::string text_cell(const std::string& text) { return "<td>" + escape_xml(text) + "</td>"; }
std::string code_cell(const std::string& text) {
    return "<td><code>" + escape_xml(text) + "</code></td>";
}
std::string note(const std::string& text) {
    return "<p class=\"note\">" + escape_xml(text) + "</p>\n";
}
// An empty id leaves the attribute out altogether.
std::string heading(const std::string& text, const std::string& id) {
    return "<h2" + (id.empty() ? "" : " id=\"" + id + "\"") + ">" + escape_xml(text) + "</h2>\n";
}
std::string subheading(const std::string& text) { return "<h3>" + escape_xml(text) + "</h3>\n"; }

std::string whole(std::int64_t v) { return std::to_string(v); }
std::string plural(std::size_t n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string summary_table(const std::vector<std::string>& labels,
                          const std::vector<LinesSummary>& summaries, const std::string& id) {
    // This one list sets the colspan, the second header row and the cells of each row, so the
    // columns line up whichever statuses a plug-in has.
    std::vector<std::string> statuses = ordered_statuses(summaries);
    std::string out = "<table id=\"" + id +
                      "\">\n<tr><th rowspan=\"2\">plug-in</th><th rowspan=\"2\">lines</th>"
                      "<th colspan=\"" +
                      std::to_string(statuses.size()) +
                      "\">status</th><th colspan=\"3\">value</th><th colspan=\"3\">fuel "
                      "consumed</th></tr>\n<tr>";
    for (const std::string& status : statuses) out += "<th>" + escape_xml(status) + "</th>";
    out += "<th>mean</th><th>min</th><th>max</th><th>mean</th><th>min</th><th>max</th></tr>\n";
    for (std::size_t p = 0; p < summaries.size(); ++p) {
        const LinesSummary& summary = summaries[p];
        out += "<tr>" + text_cell(labels[p]) + cell(std::to_string(summary.lines));
        for (const std::string& status : statuses) {
            // A status this plug-in never had is shown as 0, which keeps the columns aligned.
            auto count = summary.statuses.find(status);
            out += cell(std::to_string(count == summary.statuses.end() ? 0 : count->second));
        }
        // Value first, then fuel, as in the header. With a count of 0 there is no mean, min or max
        // to show, so three dashes fill the cells.
        for (const Figures& figures : {summary.values, summary.fuel}) {
            if (figures.count == 0) {
                out += cell("-") + cell("-") + cell("-");
                continue;
            }
            out += cell(figures.mean_text()) + cell(whole(figures.min)) + cell(whole(figures.max));
        }
        out += "</tr>\n";
    }
    return out + "</table>\n";
}

std::string thinned_scatter(const std::string& label, Axes axes, std::vector<PointSeries> series,
                            ScatterLines lines) {
    // Thinning comes first because scales and chart must see the same points. The return value is
    // the count before thinning, which the note compares with the points drawn.
    std::size_t total = thin(series, max_drawn_points);
    std::size_t drawn = 0;
    std::vector<double> xs, ys;
    for (const PointSeries& s : series)
        for (const Point& p : s.points) {
            xs.push_back(p.x);
            ys.push_back(p.y);
            ++drawn;
        }
    axes.x_scale = scale_for(xs);
    // A line at y = 0 has no place on a logarithmic axis, so the caller's y scale is kept then.
    if (!lines.y_zero) axes.y_scale = scale_for(ys);
    std::string out = scatter_chart(label, axes, series, lines);
    if (drawn < total)
        out += note(std::to_string(drawn) + " of " + std::to_string(total) +
                    " points drawn, evenly spaced in each series' order with its first and last.");
    return out;
}

std::string thinned_curves(const std::string& label, Axes axes, std::vector<PointSeries> series) {
    // Points sorted by x keep their lowest and highest x here, as thinning retains the ends of
    // each series. The y scale needs no choice: step_chart fixes y from 0 to 1.
    thin(series, max_curve_points);
    std::vector<double> xs;
    for (const PointSeries& s : series)
        for (const Point& p : s.points) xs.push_back(p.x);
    axes.x_scale = scale_for(xs);
    return step_chart(label, axes, series);
}

bool any_points(const std::vector<PointSeries>& series) {
    return std::any_of(series.begin(), series.end(),
                       [](const PointSeries& s) { return !s.points.empty(); });
}

}  // namespace kaz_report
