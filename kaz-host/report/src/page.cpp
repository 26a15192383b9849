#include "kaz_report/page.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "kaz_host/formatted.hpp"
#include "kaz_report/compared.hpp"
#include "kaz_report/curves.hpp"
#include "kaz_report/plot.hpp"
#include "kaz_report/sections.hpp"
#include "kaz_report/svg.hpp"
#include "kaz_report/table.hpp"
#include "kaz_report/table_script.hpp"

namespace kaz_report {
namespace {

using kaz_host::formatted;

constexpr const char* style = R"(body { font-family: sans-serif; color: #222; margin: 24px; max-width: 1200px; }
h1 { font-size: 24px; } h2 { font-size: 20px; margin-top: 40px; border-bottom: 1px solid #ccc; }
h3 { font-size: 16px; margin-top: 24px; }
table { border-collapse: collapse; margin: 8px 0; font-size: 13px; }
th, td { border: 1px solid #ccc; padding: 3px 8px; }
th { background: #f2f2f2; } td.num { text-align: right; font-variant-numeric: tabular-nums; }
td.error { color: #a00; max-width: 360px; overflow-wrap: anywhere; }
div.rows { max-height: 600px; overflow: auto; border: 1px solid #ccc; }
div.rows table { margin: 0; }
div.rows thead th { position: sticky; top: 0; }
div.rows thead tr + tr th { top: 24px; }
th[data-col] { cursor: pointer; }
th[aria-sort=ascending]::after { content: " \25b2"; }
th[aria-sort=descending]::after { content: " \25bc"; }
p.note { color: #555; font-size: 13px; }
p.controls input { font-size: 13px; width: 320px; }
svg { display: block; margin: 8px 0; }
code { font-size: 12px; } td code { overflow-wrap: anywhere; })";

// Fetches nothing and runs only its own script: the policy makes sure of it even in a page
// someone edits.
std::string head(const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "style-src 'unsafe-inline'; script-src " +
           script_hash_source(table_script) + "\">\n<title>" + escape_xml(title) +
           "</title>\n<style>\n" + style + "\n</style>\n</head>\n<body>\n<h1>" +
           escape_xml(title) + "</h1>\n";
}

std::string cell(const std::string& text) { return "<td class=\"num\">" + escape_xml(text) + "</td>"; }
std::string text_cell(const std::string& text) { return "<td>" + escape_xml(text) + "</td>"; }
std::string code_cell(const std::string& text) {
    return "<td><code>" + escape_xml(text) + "</code></td>";
}
std::string note(const std::string& text) { return "<p class=\"note\">" + escape_xml(text) + "</p>\n"; }
std::string heading(const std::string& text, const std::string& id = {}) {
    return "<h2" + (id.empty() ? "" : " id=\"" + id + "\"") + ">" + escape_xml(text) + "</h2>\n";
}
std::string subheading(const std::string& text) { return "<h3>" + escape_xml(text) + "</h3>\n"; }

std::string whole(std::int64_t v) { return std::to_string(v); }
std::string plural(std::size_t n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string section_id(std::size_t k) { return "s" + std::to_string(k + 1); }

// What the lines were, where they came from and what drew the page.
std::string run_section(const ReportInput& input, const PageOptions& options,
                        const std::vector<Section>& sections) {
    std::string out = "<p>Drawn by kaz " + escape_xml(options.kaz_version) + " on " +
                      escape_xml(options.drawn_at) + ".";
    if (!options.csv_href.empty())
        out += " All rows as CSV: <a href=\"" + escape_xml(options.csv_href) + "\" download>" +
               escape_xml(options.csv_name) + "</a>.";
    out += "</p>\n<table id=\"files\"><tr><th>file read</th><th>lines</th><th>modified</th></tr>\n";
    for (const FileRead& file : input.files)
        out += "<tr>" + code_cell(file.path) + cell(std::to_string(file.lines)) +
               text_cell(file.modified) + "</tr>\n";
    out += "</table>\n<table id=\"settings\"><tr><th>setting</th><th>values in the lines</th></tr>\n";
    for (const Setting& setting : input.settings) {
        if (setting.values.empty()) continue;
        std::string values;
        for (const std::string& v : setting.values) values += (values.empty() ? "" : ", ") + v;
        if (setting.more) values += ", and more";
        out += "<tr>" + text_cell(setting.name) + code_cell(values) + "</tr>\n";
    }
    out += "</table>\n<table id=\"plugins\"><tr><th>plug-in</th><th>path</th><th>SHA-256</th>"
           "</tr>\n";
    for (const PluginRuns& runs : input.plugins)
        out += "<tr>" + text_cell(runs.label()) + code_cell(runs.plugin) + code_cell(runs.sha256) +
               "</tr>\n";
    out += "</table>\n";
    if (sections.size() > 1) {
        out += "<p>Sources:";
        for (std::size_t k = 0; k < sections.size(); ++k)
            out += std::string(k == 0 ? " " : ", ") + "<a href=\"#" + section_id(k) + "\">" +
                   escape_xml(sections[k].title()) + "</a>";
        out += ".</p>\n";
    }
    return out;
}

// One row per plug-in: lines, counts by status, value and fuel mean, min and max.
std::string summary_table(const std::vector<std::string>& labels,
                          const std::vector<LinesSummary>& summaries, const std::string& id) {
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
            auto count = summary.statuses.find(status);
            out += cell(std::to_string(count == summary.statuses.end() ? 0 : count->second));
        }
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

std::string summary_section(const ReportInput& input) {
    std::vector<std::string> labels;
    std::vector<LinesSummary> summaries;
    for (const PluginRuns& runs : input.plugins) {
        std::vector<const RunLine*> lines;
        for (const RunLine& line : runs.lines) lines.push_back(&line);
        labels.push_back(runs.label());
        summaries.push_back(summary_of(lines));
    }
    std::string out = heading("Summary") + summary_table(labels, summaries, "summary") +
                      note("Over all lines of each plug-in; value and fuel over the lines that "
                           "have one, the mean to one decimal.");
    std::vector<std::string> statuses = ordered_statuses(summaries);
    if (statuses.size() == 1) {
        std::size_t lines = 0;
        for (const LinesSummary& summary : summaries) lines += summary.lines;
        return out + "<p id=\"status\">Every line (" + std::to_string(lines) + ") has status " +
               escape_xml(statuses.front()) + ".</p>\n";
    }
    std::vector<BarSeries> series;
    for (std::size_t p = 0; p < summaries.size(); ++p) {
        BarSeries bars{labels[p], p, {}};
        for (const std::string& status : statuses) {
            auto count = summaries[p].statuses.find(status);
            bars.heights.push_back(
                static_cast<double>(count == summaries[p].statuses.end() ? 0 : count->second));
        }
        series.push_back(std::move(bars));
    }
    return out + bar_chart("Lines by status and plug-in", {"status", "lines"}, statuses, series,
                           true);
}

// The section's own summary, when its lines are not all the page's.
std::string section_summary(const ReportInput& input, const Section& section,
                            const std::string& id) {
    std::vector<std::string> labels;
    std::vector<LinesSummary> summaries;
    for (std::size_t g = 0; g < section.plugins.size(); ++g) {
        std::vector<const RunLine*> lines;
        for (const Instance& instance : section.instances)
            if (instance.runs[g]) lines.push_back(instance.runs[g]);
        labels.push_back(input.plugins[section.plugins[g]].label());
        summaries.push_back(summary_of(lines));
    }
    return summary_table(labels, summaries, id);
}

// Scatter plots thinned to max_drawn_points, with a note when they are.
std::string scatter(const std::string& label, Axes axes, std::vector<PointSeries> series,
                    ScatterLines lines = {}) {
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
    if (!lines.y_zero) axes.y_scale = scale_for(ys);
    std::string out = scatter_chart(label, axes, series, lines);
    if (drawn < total)
        out += note(std::to_string(drawn) + " of " + std::to_string(total) +
                    " points drawn, evenly spaced in each series' order with its first and last.");
    return out;
}

// Step curves with y from 0 to 1, thinned to max_curve_points.
std::string curves(const std::string& label, Axes axes, std::vector<PointSeries> series) {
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

// Fuel against a per-line figure over all lines, drawn only when that figure takes two values
// or more.
template <typename Get>
std::string fuel_chart(const ReportInput& input, const std::string& title,
                       const std::string& x_label, Get get) {
    std::vector<PointSeries> series;
    std::set<double> xs;
    for (std::size_t p = 0; p < input.plugins.size(); ++p) {
        PointSeries points{input.plugins[p].label(), p, {}};
        for (const RunLine& line : input.plugins[p].lines) {
            std::optional<double> x = get(line);
            if (!x || !line.fuel_consumed) continue;
            xs.insert(*x);
            points.points.push_back({*x, static_cast<double>(*line.fuel_consumed),
                                     line.instance_name + " (" + line.source + "): fuel " +
                                         std::to_string(*line.fuel_consumed) + ", " + x_label +
                                         " " + formatted("%.6g", *x)});
        }
        series.push_back(std::move(points));
    }
    std::string out = subheading(title);
    if (xs.empty()) return out + note("No line has both fuel and " + x_label + ".");
    if (xs.size() == 1)
        return out + note("Every line has " + x_label + " " + formatted("%.6g", *xs.begin()) +
                          ", so there is nothing to plot against it.");
    return out + scatter(title, {x_label, "fuel consumed"}, std::move(series));
}

std::string cost_section(const ReportInput& input) {
    return heading("Cost") +
           fuel_chart(input, "Fuel against n", "n (items)", [](const RunLine& line) {
               return line.num_items ? std::optional<double>(static_cast<double>(*line.num_items))
                                     : std::nullopt;
           }) +
           fuel_chart(input, "Fuel against wall time", "wall seconds",
                      [](const RunLine& line) { return line.wall_seconds; });
}

std::string comparison_row(const std::string& plugin, const std::string& against,
                           const std::string& source, const kaz_summary::PairedFigures& f) {
    using kaz_summary::percent_text;
    using kaz_summary::ratio_text;
    return "<tr>" + text_cell(plugin) + text_cell(against) + text_cell(source) +
           cell(std::to_string(f.wins)) + cell(std::to_string(f.ties)) +
           cell(std::to_string(f.losses)) + cell(std::to_string(f.valued)) +
           cell(percent_text(f.mean_relative_difference)) + cell(percent_text(f.interval_low)) +
           cell(percent_text(f.interval_high)) + cell(ratio_text(f.fuel_ratio)) +
           cell(ratio_text(f.wall_ratio)) + "</tr>\n";
}

// Each plug-in against the first over all instances, and per source when there are several.
std::string comparison_section(const ReportInput& input, const std::vector<Section>& sections) {
    std::string out = heading("Comparison") +
                      "<table id=\"comparison\"><tr><th>plug-in</th><th>against</th>"
                      "<th>instances of</th><th>wins</th><th>ties</th><th>losses</th>"
                      "<th>both valued</th><th>mean relative value difference</th>"
                      "<th>95 % interval from</th><th>to</th><th>fuel ratio</th>"
                      "<th>wall time ratio</th></tr>\n";
    std::vector<std::size_t> all(input.plugins.size());
    for (std::size_t p = 0; p < all.size(); ++p) all[p] = p;
    std::vector<const Section*> every;
    for (const Section& s : sections) every.push_back(&s);
    kaz_summary::Comparison overall = comparison_of(input, all, every);
    std::string apart;
    for (std::size_t p = 1; p < all.size(); ++p) {
        kaz_summary::PairedFigures f = overall.paired(p);
        if (f.wins + f.ties + f.losses == 0) {
            apart += input.plugins[p].label() + " ran no instance that " +
                     input.plugins[0].label() + " ran. ";
            continue;
        }
        out += comparison_row(input.plugins[p].label(), input.plugins[0].label(), "all sources", f);
        if (sections.size() == 1) continue;
        for (const Section& section : sections) {
            if (section.plugins.size() < 2 || section.plugins.front() == p) continue;
            auto k = std::find(section.plugins.begin(), section.plugins.end(), p);
            if (k == section.plugins.end()) continue;
            kaz_summary::Comparison own = comparison_of(input, section.plugins, {&section});
            out += comparison_row(input.plugins[p].label(),
                                  input.plugins[section.plugins.front()].label(), section.title(),
                                  own.paired(static_cast<std::size_t>(k - section.plugins.begin())));
        }
    }
    return out + "</table>\n" + (apart.empty() ? "" : note(apart)) +
           note("Per instance both plug-ins ran: a win when the value is higher than the first "
                "plug-in's (a missing value loses to any). The relative difference is (value - "
                "first) / first over the instances both valued above 0, its interval a "
                "bootstrap of " +
                std::to_string(kaz_summary::bootstrap_resamples) +
                " resamples; the ratios are geometric means of fuel and wall time over the "
                "first's. Over all sources these are the figures kaz bench prints for the "
                "same lines.");
}

std::string gap_table(const ReportInput& input, const Section& section, const std::string& id) {
    kaz_summary::Comparison comparison = comparison_of(input, section.plugins, {&section});
    std::vector<kaz_summary::GapRow> rows = comparison.gap_rows();
    if (rows.empty()) return note("No line of this source has a best-known value.");
    std::string out = "<table id=\"" + id + "\"><tr><th rowspan=\"2\">n</th>"
                      "<th rowspan=\"2\">density %</th>";
    for (std::size_t p : section.plugins)
        out += "<th colspan=\"3\">" + escape_xml(input.plugins[p].label()) + "</th>";
    out += "</tr>\n<tr>";
    for (std::size_t g = 0; g < section.plugins.size(); ++g)
        out += "<th>instances</th><th>mean gap %</th><th>worst gap %</th>";
    out += "</tr>\n";
    for (const kaz_summary::GapRow& row : rows) {
        out += "<tr>" + cell(row.n ? std::to_string(*row.n) : "all") +
               cell(row.density ? formatted("%g", *row.density) : row.n ? "-" : "");
        for (const kaz_summary::GapFigures& g : row.plugins)
            out += g.count ? cell(std::to_string(g.count)) + cell(formatted("%.4f", g.mean)) +
                                 cell(formatted("%.4f", g.worst))
                           : cell("0") + cell("-") + cell("-");
        out += "</tr>\n";
    }
    return out + "</table>\n" +
           note("Gap = 100 * (best known - value) / best known, by n and density, then over all "
                "instances of this source.");
}

std::string values_chart(const ReportInput& input, const Section& section) {
    std::vector<ValueSeries> series;
    for (std::size_t g = 0; g < section.plugins.size(); ++g) {
        ValueSeries values{input.plugins[section.plugins[g]].label(), section.plugins[g], {}};
        for (const Instance& instance : section.instances)
            if (instance.runs[g] && instance.runs[g]->value) {
                values.values.push_back(static_cast<double>(*instance.runs[g]->value));
                values.names.push_back(instance.name);
            }
        series.push_back(std::move(values));
    }
    if (std::all_of(series.begin(), series.end(),
                    [](const ValueSeries& s) { return s.values.empty(); }))
        return subheading("Values") + note("No line of this source has a value.");
    return subheading("Values") + histogram("Histogram of values", {"value", "instances"}, series);
}

std::string gap_charts(const ReportInput& input, const Section& section) {
    std::string to = section.literature ? "the best-known value" : "the best plug-in";
    std::vector<PointSeries> distribution = gap_distributions(input, section);
    if (!any_points(distribution)) return {};
    std::vector<double> gaps;
    for (const PointSeries& s : distribution)
        for (const Point& p : s.points) gaps.push_back(p.x);
    std::string zero_note =
        scale_for(gaps) == Scale::log ? " On the log scale a gap of 0 sits at the left edge." : "";
    std::string out = subheading("Distribution of gaps") +
                      curves("Distribution of gaps", {"gap to " + to + ", %",
                                                      "fraction of instances within"},
                             distribution) +
                      note("Each curve rises at an instance's gap: the share of this source's " +
                           std::to_string(section.instances.size()) +
                           " instances on which the plug-in is within that gap of " + to +
                           (section.literature ? "" : " on the instance") + "." + zero_note);
    std::vector<PointSeries> by_n;
    std::set<std::uint64_t> ns;
    for (std::size_t g = 0; g < section.plugins.size(); ++g) {
        PointSeries points{input.plugins[section.plugins[g]].label(), section.plugins[g], {}};
        for (const Instance& instance : section.instances)
            if (instance.gaps[g] && instance.num_items) {
                ns.insert(*instance.num_items);
                points.points.push_back({static_cast<double>(*instance.num_items),
                                         *instance.gaps[g],
                                         instance.name + ": n " +
                                             std::to_string(*instance.num_items) + ", gap " +
                                             formatted("%.4f", *instance.gaps[g]) + " %"});
            }
        by_n.push_back(std::move(points));
    }
    if (ns.size() > 1)
        out += scatter("Gap against n", {"n (items)", "gap to " + to + ", %"}, std::move(by_n));
    return out;
}

std::string profile_charts(const ReportInput& input, const Section& section) {
    std::string out = subheading("Performance profiles");
    for (auto [cost, label, name] :
         {std::tuple{Cost::fuel, "Performance profile over fuel", "fuel"},
          std::tuple{Cost::wall_seconds, "Performance profile over wall time", "wall time"}}) {
        std::vector<PointSeries> profile = performance_profiles(input, section, cost);
        if (!any_points(profile)) {
            out += note(std::string("No solved line of this source has its ") + name + ".");
            continue;
        }
        out += curves(label, {"tau: within this factor of the least " + std::string(name),
                              "fraction of instances"},
                      std::move(profile));
    }
    return out + note("At tau, the share of this source's instances each plug-in solved with "
                      "at most tau times the least cost of any plug-in on the instance (Dolan "
                      "and More, 2002). Fuel is counted, not timed: its profile is the same on "
                      "every machine. A run that did not end solved never counts.");
}

std::string difference_chart(const ReportInput& input, const Section& section) {
    std::string out = subheading("Paired differences");
    const PluginRuns& first = input.plugins[section.plugins.front()];
    for (std::size_t g = 1; g < section.plugins.size(); ++g) {
        const PluginRuns& other = input.plugins[section.plugins[g]];
        PointSeries points{other.label(), section.plugins[g], {}};
        std::size_t higher = 0, lower = 0, equal = 0;
        for (const Instance& instance : section.instances) {
            const RunLine *a = instance.runs[0], *b = instance.runs[g];
            if (!a || !b || !a->value || !b->value || *a->value <= 0) continue;
            double va = static_cast<double>(*a->value), vb = static_cast<double>(*b->value);
            double difference = 100 * (vb - va) / va;
            (vb > va ? higher : vb < va ? lower : equal)++;
            points.points.push_back({va, difference,
                                     instance.name + ": " + std::to_string(*a->value) + " and " +
                                         std::to_string(*b->value) + ", " +
                                         formatted("%+.4f", difference) + " %"});
        }
        if (points.points.empty()) {
            out += note(other.label() + " and " + first.label() +
                        " have no instance valued above 0 by the first in common.");
            continue;
        }
        std::size_t total = points.points.size();
        out += scatter("Value difference of " + other.label() + " from " + first.label(),
                       {"value, " + first.label(), "difference from it, %"},
                       {std::move(points)}, {false, true});
        out += note(std::to_string(total) + " instances with a value from both: " + other.label() +
                    " higher on " + std::to_string(higher) + ", lower on " +
                    std::to_string(lower) + ", equal on " + std::to_string(equal) +
                    ". Points above the dashed line at 0 favour " + other.label() + ".");
    }
    return out;
}

std::string instances_part(const ReportInput& input, const Section& section,
                           const std::string& id) {
    std::vector<std::size_t> shown = shown_instances(section);
    std::string out = subheading("Instances");
    if (shown.size() < section.instances.size())
        out += note("The " + std::to_string(shown.size()) + " instances of " +
                    std::to_string(section.instances.size()) +
                    " with the largest gap of any plug-in; the CSV (kaz report --csv) holds all.");
    out += "<div class=\"rows\">\n" + instance_table(input, section, shown, id) + "</div>\n";
    std::string gaps = section.literature ? "gap to the best-known value"
                       : section.plugins.size() > 1
                           ? "gap to the best value of the plug-ins on the instance"
                           : "no gap (one plug-in, no best-known values)";
    return out + note("Gap: " + gaps + ". With scripts allowed, a header sorts the rows and the "
                      "field above filters them.");
}

// Section `k` of `sections`.
std::string source_section(const ReportInput& input, const Section& section, std::size_t k,
                           std::size_t sections) {
    std::string id = section_id(k);
    std::string out = "<section>\n" + heading(section.title(), id);
    std::string counts = plural(section.instances.size(), "instance", "instances") + ", " +
                         plural(section.lines, "line", "lines") + " of " +
                         plural(section.plugins.size(), "plug-in", "plug-ins") + ".";
    if (section.repeated > 0)
        counts += " " + plural(section.repeated, "line repeats", "lines repeat") +
                  " an instance its plug-in already ran; the first run of each counts.";
    out += note(counts);
    if (sections > 1) out += section_summary(input, section, id + "-summary");
    if (section.literature)
        out += subheading("Gap to the best-known value") + gap_table(input, section, id + "-gaps");
    out += values_chart(input, section);
    out += gap_charts(input, section);
    if (section.plugins.size() > 1) {
        out += profile_charts(input, section);
        out += difference_chart(input, section);
    }
    return out + instances_part(input, section, id + "-instances") + "</section>\n";
}

}  // namespace

std::string report_page(const ReportInput& input, const PageOptions& options) {
    std::vector<Section> sections = sections_of(input);
    std::string page = head(options.title) + run_section(input, options, sections);
    page += summary_section(input);
    if (input.plugins.size() > 1) page += comparison_section(input, sections);
    page += cost_section(input);
    for (std::size_t k = 0; k < sections.size(); ++k)
        page += source_section(input, sections[k], k, sections.size());
    return page + "<script>" + std::string(table_script) + "</script>\n</body>\n</html>\n";
}

}  // namespace kaz_report
