/*
 * Assembles the report as one self-contained HTML string. The entry point groups the input into
 * sections, then appends the head, the account of the runs, the summary, the comparison when there
 * are two plug-ins or more, the cost charts, one part per section and last the script. The index
 * of a plug-in in input.plugins serves throughout as its colour and as its identity in section
 * lists, so the order of that vector must not change while a page is drawn. Two pairs of places
 * must agree: the script text with its hash in the policy, and the section anchors with the links
 * to them.
 */
#include "kaz_report/page.hpp"

#include <optional>
#include <set>

#include "kaz_host/formatted.hpp"
#include "kaz_host/utf8.hpp"
#include "kaz_report/compared.hpp"
#include "kaz_report/plot.hpp"
#include "kaz_report/sections.hpp"
#include "kaz_report/svg.hpp"
#include "kaz_report/table_script.hpp"
#include "page_parts.hpp"
#include "source_section.hpp"

namespace kaz_report {
namespace {

using kaz_host::formatted;

// Goes inline into the head, since the page's policy lets no stylesheet be fetched. In a scrolling
// table the second header row sticks at 24px, below the first row, which sticks at 0.
constexpr const char* style =
    R"(body { font-family: sans-serif; color: #222; margin: 24px; max-width: 1200px; }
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
p.warning { color: #a00; font-weight: bold; }
p.controls input { font-size: 13px; width: 320px; }
svg { display: block; margin: 8px 0; }
code { font-size: 12px; } td code { overflow-wrap: anywhere; })";

// Fetches nothing and runs only its own script: the policy makes sure of it even in a page
// someone edits.
std::string head(const std::string& title) {
    // The policy admits a script only by its hash, so the script element at the end of the page
    // must hold exactly table_script: even one added line break changes the hash and the browser
    // refuses to run it. Inline styles are let in for the style element below.
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "style-src 'unsafe-inline'; script-src " +
           script_hash_source(table_script) + "\">\n<title>" + escape_xml(title) +
           "</title>\n<style>\n" + style + "\n</style>\n</head>\n<body>\n<h1>" + escape_xml(title) +
           "</h1>\n";
}

// Counts from 1, so index 0 gives "s1". The list of sources and the sections themselves both take
// their ids from here, which keeps the links and their targets in step.
std::string section_id(std::size_t k) { return "s" + std::to_string(k + 1); }

// A run cut short (a shard missing, a task killed) says so before any figure drawn from it.
std::string incomplete_runs(const std::vector<RunCoverage>& runs) {
    std::string out;
    for (const RunCoverage& run : runs) {
        if (run.whole()) continue;
        // With one plug-in each instance stands for one line, so the text reads "lines of 3 of its
        // 4 instances". With more, the lines expected are a product, as in "5 lines of its 4
        // instances × 2 plug-ins".
        std::string held = run.plugins == 1
                               ? "lines of " + std::to_string(run.present) + " of its " +
                                     std::to_string(run.instances) + " instances"
                               : std::to_string(run.present) + " lines of its " +
                                     std::to_string(run.instances) + " instances \u00d7 " +
                                     std::to_string(run.plugins) + " plug-ins";
        // The name is shortened to 12 bytes, not characters, which can split a multi-byte
        // character at the end; that is why valid_utf8 is applied after the cut and not before.
        out += "<p class=\"warning\">Run <code>" +
               escape_xml(kaz_host::valid_utf8(run.run.substr(0, 12))) +
               "</code> is incomplete: the files hold " + held +
               ". What follows is drawn from those alone; kaz merge --allow-incomplete names the "
               "missing indices.</p>\n";
    }
    return out;
}

// What the lines were, where they came from and what drew the page.
std::string run_section(const ReportInput& input, const PageOptions& options,
                        const std::vector<Section>& sections) {
    std::string out = "<p>Drawn by kaz " + escape_xml(options.kaz_version) + " on " +
                      escape_xml(options.drawn_at) + ".";
    // An empty csv_href means there is no CSV to offer, and the sentence is left out.
    if (!options.csv_href.empty())
        out += " All rows as CSV: <a href=\"" + escape_xml(options.csv_href) + "\" download>" +
               escape_xml(options.csv_name) + "</a>.";
    out += "</p>\n" + incomplete_runs(input.runs) +
           "<table id=\"files\"><tr><th>file read</th><th>lines</th><th>modified</th></tr>\n";
    for (const FileRead& file : input.files)
        out += "<tr>" + code_cell(file.path) + cell(std::to_string(file.lines)) +
               text_cell(file.modified) + "</tr>\n";
    out +=
        "</table>\n<table id=\"settings\"><tr><th>setting</th><th>values in the lines</th></tr>\n";
    for (const Setting& setting : input.settings) {
        // A setting without values in the lines gets no row, rather than an empty cell.
        if (setting.values.empty()) continue;
        std::string values;
        for (const std::string& v : setting.values) values += (values.empty() ? "" : ", ") + v;
        // Tells the reader that the list of values is not complete.
        if (setting.more) values += ", and more";
        out += "<tr>" + text_cell(setting.name) + code_cell(values) + "</tr>\n";
    }
    out +=
        "</table>\n<table id=\"plugins\"><tr><th>plug-in</th><th>path</th><th>SHA-256</th>"
        "</tr>\n";
    for (const PluginRuns& runs : input.plugins)
        out += "<tr>" + text_cell(runs.label()) + code_cell(runs.plugin) + code_cell(runs.sha256) +
               "</tr>\n";
    out += "</table>\n";
    // With a single source there is nothing to choose between, so the links appear from two
    // sources on.
    if (sections.size() > 1) {
        out += "<p>Sources:";
        for (std::size_t k = 0; k < sections.size(); ++k)
            out += std::string(k == 0 ? " " : ", ") + "<a href=\"#" + section_id(k) + "\">" +
                   escape_xml(sections[k].title()) + "</a>";
        out += ".</p>\n";
    }
    return out;
}

// Sums up the lines of each plug-in once and uses the result twice, for the table and for the
// chart of statuses. Labels and summaries are filled in the same loop, so that entry p of both
// belongs to plug-in p.
std::string summary_section(const ReportInput& input) {
    std::vector<std::string> labels;
    std::vector<LinesSummary> summaries;
    for (const PluginRuns& runs : input.plugins) {
        std::vector<const RunLine*> lines;
        // Only addresses are gathered, pointing into the input, so no line is copied for the
        // summary.
        for (const RunLine& line : runs.lines) lines.push_back(&line);
        labels.push_back(runs.label());
        summaries.push_back(summary_of(lines));
    }
    std::string out = heading("Summary") + summary_table(labels, summaries, "summary") +
                      note(
                          "Over all lines of each plug-in; value and fuel over the lines that "
                          "have one, the mean to one decimal.");
    std::vector<std::string> statuses = ordered_statuses(summaries);
    // A chart with one category would show no more than the line counts, so a sentence with the
    // total replaces it: 30 and 30 lines, all solved, read "Every line (60) has status solved."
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
            // A plug-in without this status gets a height of 0 instead of being skipped, because
            // heights are matched to statuses by position.
            auto count = summaries[p].statuses.find(status);
            bars.heights.push_back(
                static_cast<double>(count == summaries[p].statuses.end() ? 0 : count->second));
        }
        series.push_back(std::move(bars));
    }
    return out +
           bar_chart("Lines by status and plug-in", {"status", "lines"}, statuses, series, true);
}

// Fuel against a per-line figure over all lines, drawn only when that figure takes two values
// or more.
template <typename Get>
std::string fuel_chart(const ReportInput& input, const std::string& title,
                       const std::string& x_label, Get get) {
    // One series per plug-in is made even if it stays empty, so the legend names them all.
    std::vector<PointSeries> series;
    // Holds the distinct x values over all plug-ins together: one plug-in at 10 and another at 20
    // are enough for a chart, though neither varies by itself.
    std::set<double> xs;
    for (std::size_t p = 0; p < input.plugins.size(); ++p) {
        PointSeries points{input.plugins[p].label(), p, {}};
        for (const RunLine& line : input.plugins[p].lines) {
            std::optional<double> x = get(line);
            // A point needs both figures. Skipping before the insert below keeps x values of lines
            // without fuel from counting as distinct values.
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
    // The two notes stand in for the chart under the same subheading: no usable line at all, or
    // one x value shared by all usable lines.
    if (xs.empty()) return out + note("No line has both fuel and " + x_label + ".");
    if (xs.size() == 1)
        return out + note("Every line has " + x_label + " " + formatted("%.6g", *xs.begin()) +
                          ", so there is nothing to plot against it.");
    return out + thinned_scatter(title, {x_label, "fuel consumed"}, std::move(series));
}

// Both charts share fuel_chart and differ only in the getter, which returns an empty optional when
// a line lacks the figure. The item count is turned into a double there, since the chart works in
// doubles.
std::string cost_section(const ReportInput& input) {
    return heading("Cost") +
           fuel_chart(input, "Fuel against n", "n (items)",
                      [](const RunLine& line) {
                          return line.num_items
                                     ? std::optional<double>(static_cast<double>(*line.num_items))
                                     : std::nullopt;
                      }) +
           fuel_chart(input, "Fuel against wall time", "wall seconds",
                      [](const RunLine& line) { return line.wall_seconds; });
}

// Writes one row of twelve cells, whose order must follow the header in comparison_section: a
// column added to one has to be added to the other.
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
    // The overall comparison takes each plug-in in input order, so a position in it equals the
    // index in input.plugins and paired(p) below needs no translation.
    for (std::size_t p = 0; p < all.size(); ++p) all[p] = p;
    std::vector<const Section*> every;
    for (const Section& s : sections) every.push_back(&s);
    kaz_summary::Comparison overall = comparison_of(input, all, every);
    std::string apart;
    // Starts at 1 because plug-in 0 is the one the others are measured against.
    for (std::size_t p = 1; p < all.size(); ++p) {
        kaz_summary::PairedFigures f = overall.paired(p);
        // Wins, ties and losses together count the instances both ran. With none in common a row
        // would hold only zeros and blanks, so the pair is named in the note below the table
        // instead.
        if (f.wins + f.ties + f.losses == 0) {
            apart += input.plugins[p].label() + " ran no instance that " +
                     input.plugins[0].label() + " ran. ";
            continue;
        }
        out += comparison_row(input.plugins[p].label(), input.plugins[0].label(), "all sources", f);
        // With a single source, a row per source would repeat the overall one.
        if (sections.size() == 1) continue;
        for (const Section& section : sections) {
            // Within a source the first plug-in listed there is the measure, and it may not be
            // plug-in 0: where a source lists plug-ins 1 and 2, plug-in 2 is set against 1, and 1
            // gets no row. A source with one plug-in has no pair.
            if (section.plugins.size() < 2 || section.plugins.front() == p) continue;
            auto k = std::find(section.plugins.begin(), section.plugins.end(), p);
            if (k == section.plugins.end()) continue;
            // This comparison is numbered by position in section.plugins, not by index in the
            // input: for a list of 0 and 2, plug-in 2 is at position 1, so paired is asked for 1.
            // The position comes from k.
            kaz_summary::Comparison own = comparison_of(input, section.plugins, {&section});
            out += comparison_row(
                input.plugins[p].label(), input.plugins[section.plugins.front()].label(),
                section.title(), own.paired(static_cast<std::size_t>(k - section.plugins.begin())));
        }
    }
    // The labels gathered in apart go through note, which escapes them.
    return out + "</table>\n" + (apart.empty() ? "" : note(apart)) +
           note(
               "Per instance both plug-ins ran: a win when the value is higher than the first "
               "plug-in's (a missing value loses to any). The relative difference is (value - "
               "first) / first over the instances both valued above 0, its interval a "
               "bootstrap of " +
               std::to_string(kaz_summary::bootstrap_resamples) +
               " resamples; the ratios are geometric means of fuel and wall time over the "
               "first's. Over all sources these are the figures kaz bench prints for the "
               "same lines.");
}

}  // namespace

// Puts the page together in reading order. The sections are worked out once and passed on, so the
// list of sources, the comparison and the parts per source all describe the same grouping.
std::string report_page(const ReportInput& input, const PageOptions& options) {
    std::vector<Section> sections = sections_of(input);
    std::string page = head(options.title) + run_section(input, options, sections);
    page += summary_section(input);
    if (input.plugins.size() > 1) page += comparison_section(input, sections);
    page += cost_section(input);
    // The id passed here is the one the source links point to, made from the same index k.
    for (std::size_t k = 0; k < sections.size(); ++k)
        page += source_section(input, sections[k], section_id(k), sections.size());
    // Nothing may be put between the tags but table_script itself, as its hash is in the policy.
    // Standing last, the script runs once the markup above it has been parsed.
    return page + "<script>" + std::string(table_script) + "</script>\n</body>\n</html>\n";
}

}  // namespace kaz_report
