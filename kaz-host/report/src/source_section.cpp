/*
 * Writes the HTML for one source: a heading and line counts, then tables and charts that compare
 * its plug-ins, and at the end the table of instances. source_section sets the order and leaves
 * out the parts that make no sense for the section; the other functions each return one part as
 * text. Throughout, g is a position within the section, shared by section.plugins, instance.runs
 * and instance.gaps, while section.plugins[g] is the position in input.plugins. Mixing the two
 * would put one plug-in's label on another's figures.
 */
#include "source_section.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include "kaz_host/formatted.hpp"
#include "kaz_report/compared.hpp"
#include "kaz_report/curves.hpp"
#include "kaz_report/plot.hpp"
#include "kaz_report/svg.hpp"
#include "kaz_report/table.hpp"
#include "page_parts.hpp"

namespace kaz_report {
namespace {

using kaz_host::formatted;

// The section's own summary, when its lines are not all the page's.
std::string section_summary(const ReportInput& input, const Section& section,
                            const std::string& id) {
    std::vector<std::string> labels;
    std::vector<LinesSummary> summaries;
    // Built from the runs the section kept, so a repeated line adds nothing to these figures,
    // though it is in the section's line count.
    for (std::size_t g = 0; g < section.plugins.size(); ++g) {
        std::vector<const RunLine*> lines;
        for (const Instance& instance : section.instances)
            if (instance.runs[g]) lines.push_back(instance.runs[g]);
        labels.push_back(input.plugins[section.plugins[g]].label());
        summaries.push_back(summary_of(lines));
    }
    return summary_table(labels, summaries, id);
}

// The header takes two rows: n and density span both, and each plug-in's label spans its three
// columns, so a row must hold 2 + 3 * plug-ins cells.
std::string gap_table(const ReportInput& input, const Section& section, const std::string& id) {
    kaz_summary::Comparison comparison = comparison_of(input, section.plugins, {&section});
    std::vector<kaz_summary::GapRow> rows = comparison.gap_rows();
    if (rows.empty()) return note("No line of this source has a best-known value.");
    std::string out = "<table id=\"" + id +
                      "\"><tr><th rowspan=\"2\">n</th>"
                      "<th rowspan=\"2\">density %</th>";
    for (std::size_t p : section.plugins)
        out += "<th colspan=\"3\">" + escape_xml(input.plugins[p].label()) + "</th>";
    out += "</tr>\n<tr>";
    for (std::size_t g = 0; g < section.plugins.size(); ++g)
        out += "<th>instances</th><th>mean gap %</th><th>worst gap %</th>";
    out += "</tr>\n";
    for (const kaz_summary::GapRow& row : rows) {
        // A row without n is the total over the source: it reads "all" with an empty density. A
        // row with n but no density shows "-" there.
        out += "<tr>" + cell(row.n ? std::to_string(*row.n) : "all") +
               cell(row.density ? formatted("%g", *row.density)
                    : row.n     ? "-"
                                : "");
        // A plug-in with no gaps in the row still fills its three cells, with 0 and two dashes, so
        // the columns stay in line.
        for (const kaz_summary::GapFigures& g : row.plugins)
            out += g.count ? cell(std::to_string(g.count)) + cell(formatted("%.4f", g.mean)) +
                                 cell(formatted("%.4f", g.worst))
                           : cell("0") + cell("-") + cell("-");
        out += "</tr>\n";
    }
    return out + "</table>\n" +
           note(
               "Gap = 100 * (best known - value) / best known, by n and density, then over all "
               "instances of this source.");
}

std::string values_chart(const ReportInput& input, const Section& section) {
    std::vector<ValueSeries> series;
    for (std::size_t g = 0; g < section.plugins.size(); ++g) {
        // The second field is the plug-in's position in the input, so a plug-in carries the same
        // number in every section.
        ValueSeries values{input.plugins[section.plugins[g]].label(), section.plugins[g], {}, {}};
        for (const Instance& instance : section.instances)
            if (instance.runs[g] && instance.runs[g]->value) {
                // Values and names are added in pairs, so the same position in both belongs to one
                // instance.
                values.values.push_back(static_cast<double>(*instance.runs[g]->value));
                values.names.push_back(instance.name);
            }
        series.push_back(std::move(values));
    }
    // The note replaces the chart only when every plug-in lacks values; one series with a value is
    // enough to draw it.
    if (std::all_of(series.begin(), series.end(),
                    [](const ValueSeries& s) { return s.values.empty(); }))
        return subheading("Values") + note("No line of this source has a value.");
    return subheading("Values") + histogram("Histogram of values", {"value", "instances"}, series);
}

std::string gap_charts(const ReportInput& input, const Section& section) {
    // The wording follows how fill_gaps measured: against the literature value if the section has
    // one, otherwise against the best plug-in on the instance.
    std::string to = section.literature ? "the best-known value" : "the best plug-in";
    std::vector<PointSeries> distribution = gap_distributions(input, section);
    // Returns before the subheading is written, so a section without gaps, such as one plug-in
    // with no best-known values, gets no empty part.
    if (!any_points(distribution)) return {};
    std::vector<double> gaps;
    for (const PointSeries& s : distribution)
        for (const Point& p : s.points) gaps.push_back(p.x);
    // The choice of scale looks at the gaps of all curves together, and the remark about 0 is
    // added only when that choice is a log scale.
    std::string zero_note =
        scale_for(gaps) == Scale::log ? " On the log scale a gap of 0 sits at the left edge." : "";
    std::string out =
        subheading("Distribution of gaps") +
        thinned_curves("Distribution of gaps",
                       {"gap to " + to + ", %", "fraction of instances within"}, distribution) +
        note("Each curve rises at an instance's gap: the share of this source's " +
             std::to_string(section.instances.size()) +
             " instances on which the plug-in is within that gap of " + to +
             (section.literature ? "" : " on the instance") + "." + zero_note);
    std::vector<PointSeries> by_n;
    // Collects the distinct n of the plotted points. With a single n all points would stand on one
    // vertical line, so the scatter is drawn only from two up.
    std::set<std::uint64_t> ns;
    for (std::size_t g = 0; g < section.plugins.size(); ++g) {
        PointSeries points{input.plugins[section.plugins[g]].label(), section.plugins[g], {}};
        for (const Instance& instance : section.instances)
            if (instance.gaps[g] && instance.num_items) {
                ns.insert(*instance.num_items);
                points.points.push_back(
                    {static_cast<double>(*instance.num_items), *instance.gaps[g],
                     instance.name + ": n " + std::to_string(*instance.num_items) + ", gap " +
                         formatted("%.4f", *instance.gaps[g]) + " %"});
            }
        by_n.push_back(std::move(points));
    }
    if (ns.size() > 1)
        out += thinned_scatter("Gap against n", {"n (items)", "gap to " + to + ", %"},
                               std::move(by_n));
    return out;
}

std::string profile_charts(const ReportInput& input, const Section& section) {
    std::string out = subheading("Performance profiles");
    for (auto [cost, label, name] :
         {std::tuple{Cost::fuel, "Performance profile over fuel", "fuel"},
          std::tuple{Cost::wall_seconds, "Performance profile over wall time", "wall time"}}) {
        // The two costs stand apart: if one has no points, a note takes its place and the loop
        // goes on to the other.
        std::vector<PointSeries> profile = performance_profiles(input, section, cost);
        if (!any_points(profile)) {
            out += note(std::string("No solved line of this source has its ") + name + ".");
            continue;
        }
        out += thinned_curves(
            label,
            {"tau: within this factor of the least " + std::string(name), "fraction of instances"},
            std::move(profile));
    }
    return out + note(
                     "At tau, the share of this source's instances each plug-in solved with "
                     "at most tau times the least cost of any plug-in on the instance (Dolan "
                     "and More, 2002). Fuel is counted, not timed: its profile is the same on "
                     "every machine. A run that did not end solved never counts.");
}

// Compares each later plug-in with the section's first, one chart per pair. It needs a plug-in at
// the front of the list, and source_section calls it only when there are at least two.
std::string difference_chart(const ReportInput& input, const Section& section) {
    std::string out = subheading("Paired differences");
    const PluginRuns& first = input.plugins[section.plugins.front()];
    for (std::size_t g = 1; g < section.plugins.size(); ++g) {
        const PluginRuns& other = input.plugins[section.plugins[g]];
        PointSeries points{other.label(), section.plugins[g], {}};
        std::size_t higher = 0, lower = 0, equal = 0;
        for (const Instance& instance : section.instances) {
            const RunLine *a = instance.runs[0], *b = instance.runs[g];
            // The first plug-in's value is the divisor of the percentage, so an instance where it
            // is 0 or negative is left out, as is one where either value is missing. Values of 200
            // and 210 give a difference of +5 %.
            if (!a || !b || !a->value || !b->value || *a->value <= 0) continue;
            double va = static_cast<double>(*a->value), vb = static_cast<double>(*b->value);
            double difference = 100 * (vb - va) / va;
            (vb > va ? higher : vb < va ? lower : equal)++;
            points.points.push_back({va, difference,
                                     instance.name + ": " + std::to_string(*a->value) + " and " +
                                         std::to_string(*b->value) + ", " +
                                         formatted("%+.4f", difference) + " %"});
        }
        // Without this check a pair with no shared instance would get an empty chart and a count
        // of 0.
        if (points.points.empty()) {
            out += note(other.label() + " and " + first.label() +
                        " have no instance valued above 0 by the first in common.");
            continue;
        }
        // Taken before the points are moved into the chart, because the note below still needs the
        // number.
        std::size_t total = points.points.size();
        out += thinned_scatter("Value difference of " + other.label() + " from " + first.label(),
                               {"value, " + first.label(), "difference from it, %"},
                               {std::move(points)}, {false, true});
        out += note(std::to_string(total) + " instances with a value from both: " + other.label() +
                    " higher on " + std::to_string(higher) + ", lower on " + std::to_string(lower) +
                    ", equal on " + std::to_string(equal) +
                    ". Points above the dashed line at 0 favour " + other.label() + ".");
    }
    return out;
}

// Holds the positions picked by shown_instances. When they are fewer than the section's instances,
// a note says how many there are in all and where to find the rest.
std::string instances_part(const ReportInput& input, const Section& section,
                           const std::string& id) {
    std::vector<std::size_t> shown = shown_instances(section);
    std::string out = subheading("Instances");
    if (shown.size() < section.instances.size())
        out += note("The " + std::to_string(shown.size()) + " instances of " +
                    std::to_string(section.instances.size()) +
                    " with the largest gap of any plug-in; the CSV (kaz report --csv) holds all.");
    out += "<div class=\"rows\">\n" + instance_table(input, section, shown, id) + "</div>\n";
    // These three cases mirror fill_gaps, so a change to how gaps are measured there has to be
    // made in this text as well.
    std::string gaps = section.literature ? "gap to the best-known value"
                       : section.plugins.size() > 1
                           ? "gap to the best value of the plug-ins on the instance"
                           : "no gap (one plug-in, no best-known values)";
    return out + note("Gap: " + gaps +
                      ". With scripts allowed, a header sorts the rows and the "
                      "field above filters them.");
}

}  // namespace

// The id names the heading, and the tables add "-summary", "-gaps" and "-instances" to it, so it
// has to differ between the sections of a page for these ids to stay unique.
std::string source_section(const ReportInput& input, const Section& section, const std::string& id,
                           std::size_t sources) {
    std::string out = "<section>\n" + heading(section.title(), id);
    std::string counts = plural(section.instances.size(), "instance", "instances") + ", " +
                         plural(section.lines, "line", "lines") + " of " +
                         plural(section.plugins.size(), "plug-in", "plug-ins") + ".";
    if (section.repeated > 0)
        counts += " " + plural(section.repeated, "line repeats", "lines repeat") +
                  " an instance its plug-in already ran; the first run of each counts.";
    out += note(counts);
    // With one source on the page, this summary would cover the same lines as the page as a whole.
    if (sources > 1) out += section_summary(input, section, id + "-summary");
    if (section.literature)
        out += subheading("Gap to the best-known value") + gap_table(input, section, id + "-gaps");
    out += values_chart(input, section);
    out += gap_charts(input, section);
    // Both parts set plug-ins against each other, so a section with a single one skips them.
    if (section.plugins.size() > 1) {
        out += profile_charts(input, section);
        out += difference_chart(input, section);
    }
    return out + instances_part(input, section, id + "-instances") + "</section>\n";
}

}  // namespace kaz_report
