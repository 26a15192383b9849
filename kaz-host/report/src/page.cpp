/*
 * Builds the report as one string: report_page puts a fixed HTML head first, appends the markup
 * that the section functions return, and closes the document. The sections share no state; each
 * reads the same ReportInput and regroups its lines for its own table or chart. Charts come from
 * the plotting functions as finished SVG elements, while text placed straight into the HTML passes
 * through escape_xml here. Two sections depend on the data: gaps need at least one line with a
 * gap, and paired values need a second plug-in.
 */
#include "kaz_report/page.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "kaz_report/plot.hpp"
#include "kaz_report/svg.hpp"

namespace kaz_report {
namespace {

// Fetches nothing, runs nothing: the policy makes sure of it even in a page someone edits.
constexpr const char* head = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<title>kaz report</title>
<style>
body { font-family: sans-serif; color: #222; margin: 24px; max-width: 1000px; }
h1 { font-size: 24px; } h2 { font-size: 19px; margin-top: 32px; }
table { border-collapse: collapse; margin: 8px 0; font-size: 13px; }
th, td { border: 1px solid #ccc; padding: 3px 8px; }
th { background: #f2f2f2; } td.num { text-align: right; font-variant-numeric: tabular-nums; }
p.note { color: #555; font-size: 13px; }
svg { display: block; margin: 8px 0; }
code { font-size: 12px; }
</style>
</head>
<body>
<h1>kaz report</h1>
)";

// `pattern` must hold exactly one conversion for a double. snprintf cuts the result at 63
// characters, so a huge number under "%.4f" loses its tail but cannot overrun the buffer.
std::string format(const char* pattern, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, v);
    return buffer;
}

// Like the three helpers below, this takes plain text and escapes it, so markup passed in would
// show up as literal tags. The "num" class right-aligns the figure.
std::string cell(const std::string& text) { return "<td class=\"num\">" + escape_xml(text) + "</td>"; }
std::string text_cell(const std::string& text) { return "<td>" + escape_xml(text) + "</td>"; }
std::string note(const std::string& text) { return "<p class=\"note\">" + escape_xml(text) + "</p>\n"; }
std::string heading(const std::string& text) { return "<h2>" + escape_xml(text) + "</h2>\n"; }

std::string whole(std::int64_t v) { return std::to_string(v); }
// `text` is built before the call even when it is not known, so callers must be able to format
// their placeholder value too.
std::string or_dash(bool known, const std::string& text) { return known ? text : "-"; }

std::string files_section(const ReportInput& input) {
    std::string out = "<p>From ";
    for (std::size_t i = 0; i < input.files.size(); ++i) {
        // The last file is joined with "and", the others with a comma: three files read "a, b and
        // c", two read "a and b".
        if (i > 0) out += i + 1 == input.files.size() ? " and " : ", ";
        out += "<code>" + escape_xml(input.files[i].path) + "</code> (" +
               std::to_string(input.files[i].lines) + " lines)";
    }
    return out + ".</p>\n";
}

std::string plugins_section(const ReportInput& input) {
    std::string out = heading("Plug-ins") +
                      "<table id=\"plugins\"><tr><th>plug-in</th><th>path</th><th>SHA-256</th>"
                      "</tr>\n";
    for (const PluginRuns& runs : input.plugins)
        out += "<tr>" + text_cell(runs.label()) + text_cell(runs.plugin) +
               "<td><code>" + escape_xml(runs.sha256) + "</code></td></tr>\n";
    return out + "</table>\n";
}

// `statuses` fixes both the number of status columns and their order; the header and each row loop
// over the same list, so they stay aligned.
std::string summary_section(const ReportInput& input, const std::vector<std::string>& statuses) {
    std::string out = heading("Summary") +
                      "<table id=\"summary\">\n<tr><th rowspan=\"2\">plug-in</th>"
                      "<th rowspan=\"2\">lines</th><th colspan=\"" +
                      std::to_string(statuses.size()) +
                      "\">status</th><th colspan=\"3\">value</th><th colspan=\"3\">fuel "
                      "consumed</th></tr>\n<tr>";
    for (const std::string& status : statuses) out += "<th>" + escape_xml(status) + "</th>";
    out += "<th>mean</th><th>min</th><th>max</th><th>mean</th><th>min</th><th>max</th></tr>\n";
    for (const PluginRuns& runs : input.plugins) {
        // A copy that can be changed, because the lookup below uses operator[], which adds a zero
        // for a status this plug-in never had.
        std::map<std::string, std::size_t> counts = runs.status_counts();
        out += "<tr>" + text_cell(runs.label()) + cell(std::to_string(runs.lines.size()));
        for (const std::string& status : statuses) out += cell(std::to_string(counts[status]));
        // The order, value and then fuel, must match the two three-column groups of the header.
        for (const Figures& figures : {runs.values(), runs.fuel()}) {
            // Without lines to count, min and max still hold their initial 0, which would read as
            // a real result; dashes keep the row at its full width instead.
            if (figures.count == 0) {
                out += cell("-") + cell("-") + cell("-");
                continue;
            }
            out += cell(figures.mean_text()) + cell(whole(figures.min)) + cell(whole(figures.max));
        }
        out += "</tr>\n";
    }
    return out + "</table>\n" +
           note("Value and fuel over the lines that have one; the mean to one decimal.");
}

std::string status_section(const ReportInput& input, const std::vector<std::string>& statuses) {
    std::vector<BarSeries> series;
    for (const PluginRuns& runs : input.plugins) {
        std::map<std::string, std::size_t> counts = runs.status_counts();
        BarSeries bars{runs.label(), {}};
        // One height per status, zeros included, since bar_chart matches heights to categories by
        // position.
        for (const std::string& status : statuses)
            bars.heights.push_back(static_cast<double>(counts[status]));
        series.push_back(std::move(bars));
    }
    return heading("Status counts") +
           bar_chart("Lines by status and plug-in", {"status", "lines"}, statuses, series, true);
}

std::string values_section(const ReportInput& input) {
    std::vector<ValueSeries> series;
    bool any = false;
    for (const PluginRuns& runs : input.plugins) {
        ValueSeries values{runs.label(), {}};
        for (const RunLine& line : runs.lines)
            if (line.value) values.values.push_back(static_cast<double>(*line.value));
        any = any || !values.values.empty();
        // A plug-in without values still gets its empty series, so that series i remains plug-in i
        // and keeps its colour from the status chart.
        series.push_back(std::move(values));
    }
    if (!any) return heading("Values") + note("No line has a value.");
    return heading("Values") +
           histogram("Histogram of values", {"value", "lines"}, series);
}

// Every k-th point when there are more than max_drawn_points.
struct Thinned {
    std::vector<PointSeries> series;
    std::string caption;
};

// Takes the series by value so that they can be moved through unchanged when nothing has to be
// dropped.
Thinned thinned(std::vector<PointSeries> series) {
    std::size_t total = 0;
    for (const PointSeries& s : series) total += s.points.size();
    if (total <= max_drawn_points) return {std::move(series), ""};
    // Division rounded up: 12000 points give (12000 + 4999) / 5000 = 3, so about 4000 are drawn.
    // Rounding down would give 2 and leave 6000, above the limit.
    std::size_t every = (total + max_drawn_points - 1) / max_drawn_points;
    for (PointSeries& s : series) {
        std::vector<std::pair<double, double>> kept;
        // Counting restarts at the first point of each series, so a series that has points keeps
        // at least one however short it is.
        for (std::size_t i = 0; i < s.points.size(); i += every) kept.push_back(s.points[i]);
        s.points = std::move(kept);
    }
    return {std::move(series), "Every " + std::to_string(every) + "th of " +
                                   std::to_string(total) + " points drawn."};
}

// Fuel against a per-line figure, drawn only when that figure takes two values or more.
template <typename Get>
std::string fuel_section(const ReportInput& input, const std::string& title,
                         const std::string& x_label, Get get) {
    std::vector<PointSeries> series;
    // The distinct x values over all plug-ins together; their number decides between a chart and a
    // note.
    std::set<double> xs;
    for (const PluginRuns& runs : input.plugins) {
        PointSeries points{runs.label(), {}};
        for (const RunLine& line : runs.lines) {
            std::optional<double> x = get(line);
            // A point needs both coordinates, so a line lacking either one is left out and does
            // not count towards `xs`.
            if (!x || !line.fuel_consumed) continue;
            xs.insert(*x);
            points.points.emplace_back(*x, static_cast<double>(*line.fuel_consumed));
        }
        series.push_back(std::move(points));
    }
    std::string out = heading(title);
    if (xs.empty()) return out + note("No line has both fuel and " + x_label + ".");
    if (xs.size() == 1)
        return out + note("Every line has " + x_label + " " + format("%.6g", *xs.begin()) +
                          ", so there is nothing to plot against it.");
    Thinned drawn = thinned(std::move(series));
    out += scatter_chart(title, {x_label, "fuel consumed"}, drawn.series);
    if (!drawn.caption.empty()) out += note(drawn.caption);
    return out;
}

bool literature(const ReportInput& input) {
    for (const PluginRuns& runs : input.plugins)
        for (const RunLine& line : runs.lines)
            if (line.gap_pct) return true;
    return false;
}

// Running figures of one group of lines with the same n and density. A group is created only when
// a gap is about to be added, so `count` is at least 1 when the mean is divided by it.
struct GapFigures {
    std::size_t count = 0;
    double sum = 0;
    double worst = 0;
};

std::string gap_section(const ReportInput& input) {
    std::string out = heading("Gap to the best-known value") +
                      "<table id=\"gaps\"><tr><th>plug-in</th><th>n</th><th>density</th>"
                      "<th>instances</th><th>mean gap %</th><th>worst gap %</th></tr>\n";
    std::vector<std::string> instances;
    // Maps an instance name to its index in `instances`. emplace succeeds only for a name not seen
    // before, and the index it stores is the place that push_back then fills.
    std::unordered_map<std::string, std::size_t> position;
    for (const PluginRuns& runs : input.plugins)
        for (const RunLine& line : runs.lines)
            if (line.gap_pct && position.emplace(line.instance_name, instances.size()).second)
                instances.push_back(line.instance_name);
    std::vector<BarSeries> series;
    for (const PluginRuns& runs : input.plugins) {
        // By n, then density; lines that do not say sort first.
        std::map<std::pair<std::uint64_t, double>, GapFigures> groups;
        if (std::none_of(runs.lines.begin(), runs.lines.end(),
                         [](const RunLine& line) { return line.gap_pct.has_value(); }))
            continue;
        // NaN draws no bar, so an instance this plug-in did not run looks different from one with
        // a gap of 0.
        BarSeries bars{runs.label(), std::vector<double>(instances.size(), std::nan(""))};
        for (const RunLine& line : runs.lines) {
            if (!line.gap_pct) continue;
            // 0 and -1 stand for an unknown n and density; they sort before real figures and are
            // printed as dashes below.
            GapFigures& g = groups[{line.num_items.value_or(0), line.density_pct.value_or(-1)}];
            // The first gap is taken as it is, because gaps can be negative when a value beats the
            // best known: -0.5 and -0.2 give a worst of -0.2, where starting from 0 would give 0.
            g.worst = g.count == 0 ? *line.gap_pct : std::max(g.worst, *line.gap_pct);
            g.sum += *line.gap_pct;
            ++g.count;
            double& bar = bars.heights[position[line.instance_name]];
            // A repeated instance keeps the bar of its first line, while the table figures above
            // count all its lines.
            if (std::isnan(bar)) bar = *line.gap_pct;
        }
        for (const auto& [group, g] : groups)
            out += "<tr>" + text_cell(runs.label()) +
                   cell(or_dash(group.first != 0, std::to_string(group.first))) +
                   cell(or_dash(group.second >= 0, format("%g", group.second))) +
                   cell(std::to_string(g.count)) +
                   cell(format("%.4f", g.sum / static_cast<double>(g.count))) +
                   cell(format("%.4f", g.worst)) + "</tr>\n";
        series.push_back(std::move(bars));
    }
    out += "</table>\n";
    out += bar_chart("Gap per instance", {"instance", "gap to best known, %"}, instances, series);
    return out + note("Gap = 100 * (best known - value) / best known, per instance in the "
                      "order of the result files.");
}

// Compares each later plug-in with the first one, not with each other. Needs at least one plug-in,
// because front() is undefined on an empty vector.
std::string pairs_section(const ReportInput& input) {
    std::string out = heading("Paired values");
    const PluginRuns& first = input.plugins.front();
    // emplace keeps the first value recorded for an instance. Lines without a key are left out,
    // which also makes the lookup below fail for keyless lines of the other plug-in.
    std::unordered_map<std::string, std::int64_t> first_values;
    for (const RunLine& line : first.lines)
        if (line.value && !line.instance_key.empty())
            first_values.emplace(line.instance_key, *line.value);
    for (std::size_t j = 1; j < input.plugins.size(); ++j) {
        const PluginRuns& other = input.plugins[j];
        PointSeries points{other.label() + " against " + first.label(), {}};
        std::size_t first_higher = 0, other_higher = 0, equal = 0;
        std::set<std::string> seen;
        for (const RunLine& line : other.lines) {
            // The value is tested first, so a line without one does not mark its instance as seen
            // and a later line with a value can still be paired.
            if (!line.value || !seen.insert(line.instance_key).second) continue;
            auto it = first_values.find(line.instance_key);
            if (it == first_values.end()) continue;
            // x is the first plug-in and y the other, which is why points above the diagonal
            // favour the other. The comparison that follows uses the exact integers, not these
            // doubles, which may round beyond 2^53.
            points.points.emplace_back(static_cast<double>(it->second),
                                       static_cast<double>(*line.value));
            (it->second > *line.value ? first_higher
             : it->second < *line.value ? other_higher : equal)++;
        }
        if (points.points.empty()) {
            out += note(other.label() + " and " + first.label() +
                        " have no instance with a value in common.");
            continue;
        }
        // Taken before the points are moved away and thinned, so the note counts all pairs, as the
        // three tallies do, and not just those drawn.
        std::size_t total = points.points.size();
        Thinned drawn = thinned({std::move(points)});
        out += scatter_chart("Value of " + other.label() + " against " + first.label(),
                             {"value, " + first.label(), "value, " + other.label()},
                             drawn.series, true);
        out += note(std::to_string(total) + " instances with a value from both: " +
                    first.label() + " higher on " + std::to_string(first_higher) + ", " +
                    other.label() + " higher on " + std::to_string(other_higher) +
                    ", equal on " + std::to_string(equal) +
                    ". Points above the dashed diagonal favour " + other.label() + ". " +
                    drawn.caption);
    }
    return out;
}

}  // namespace

std::string report_page(const ReportInput& input) {
    // Worked out once and given to both the summary table and the status chart, so they list the
    // statuses in the same order.
    std::vector<std::string> statuses = ordered_statuses(input.plugins);
    std::string page = head + files_section(input);
    page += plugins_section(input);
    page += summary_section(input, statuses);
    page += status_section(input, statuses);
    page += values_section(input);
    page += fuel_section(input, "Fuel against n", "n (items)", [](const RunLine& line) {
        return line.num_items ? std::optional<double>(static_cast<double>(*line.num_items))
                              : std::nullopt;
    });
    page += fuel_section(input, "Fuel against wall time", "wall seconds",
                         [](const RunLine& line) { return line.wall_seconds; });
    if (literature(input)) page += gap_section(input);
    if (input.plugins.size() > 1) page += pairs_section(input);
    return page + "</body>\n</html>\n";
}

}  // namespace kaz_report
