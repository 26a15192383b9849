/*
 * Writes the results as an HTML table for one section and as CSV for all of them. Both take the
 * texts of a run from run_cells, so they show the same digits; csv_field then adapts them to CSV.
 * shown_instances picks the rows of a long table, and its result is meant for instance_table,
 * while csv_of writes every instance. Within a section, position g means the same plug-in in
 * plugins, runs and gaps; plugins[g] is in turn an index into input.plugins.
 */
#include "kaz_report/table.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "kaz_host/formatted.hpp"
#include "kaz_report/svg.hpp"

namespace kaz_report {
namespace {

using kaz_host::formatted;

// The cells of one run, in the order of run_fields; "-" for what it lacks. A plug-in without
// a run of the instance has empty cells.
struct RunField {
    const char* field;  // data-field of the header cell
    const char* header;
    bool numeric;
};
// The order is shared with run_cells and with the numbered cells in csv_of, so a change here needs
// the same change in both. "error" has to stay last, as instance_table finds its cell by that.
constexpr std::array<RunField, 6> run_fields = {{{"status", "status", false},
                                                 {"value", "value", true},
                                                 {"gap", "gap %", true},
                                                 {"fuel", "fuel", true},
                                                 {"wall", "wall s", true},
                                                 {"error", "error", false}}};

// The caller builds `text` even when nothing is known, hence the value_or(0) in the calls; that 0
// is never shown.
std::string dash_or(bool known, const std::string& text) { return known ? text : "-"; }

std::array<std::string, 6> run_cells(const RunLine* run, std::optional<double> gap) {
    if (!run) return {};
    return {
        run->status,
        dash_or(run->value.has_value(), std::to_string(run->value.value_or(0))),
        dash_or(gap.has_value(), formatted("%.4f", gap.value_or(0))),
        dash_or(run->fuel_consumed.has_value(), std::to_string(run->fuel_consumed.value_or(0))),
        dash_or(run->wall_seconds.has_value(), formatted("%.6f", run->wall_seconds.value_or(0))),
        run->error};
}

std::string n_cell(const Instance& instance) {
    return dash_or(instance.num_items.has_value(), std::to_string(instance.num_items.value_or(0)));
}
std::string density_cell(const Instance& instance) {
    return dash_or(instance.density_pct.has_value(),
                   formatted("%g", instance.density_pct.value_or(0)));
}

std::string gap_to(const Section& section) {
    if (section.literature) return "best_known";
    return section.plugins.size() > 1 ? "best_plugin" : "";
}

// The steps build on each other: a missing number becomes empty, then text that a spreadsheet
// could take for a formula gets a leading apostrophe, then the whole is quoted if needed. Numbers
// skip the apostrophe, so -5 stays a number. The text =1,2 comes out as "'=1,2" with its double
// quotes.
std::string csv_field(const std::string& text, bool numeric) {
    std::string field = text;
    if (numeric && field == "-") field.clear();
    if (!numeric && !field.empty() &&
        std::string_view("=+-@\t\r").find(field[0]) != std::string_view::npos)
        field.insert(field.begin(), '\'');
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string quoted = "\"";
    for (char c : field) {
        // A quote inside a quoted field is doubled, as CSV readers expect.
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

// The columns must match the order in which csv_of joins its fields; gap_to stands between the
// third and fourth cell of a run.
const char* const csv_header =
    "source,instance,n,density_pct,plugin,plugin_sha256,status,value,gap_pct,gap_to,"
    "fuel_consumed,wall_seconds,error\r\n";

// Returns indices into section.instances in ascending order. Above max_table_rows, the instances
// with the largest gaps are kept. With room for two and worst gaps 0.5, none, 3 and 0.5, the sort
// gives 2, 0, 3, 1, the cut leaves 2, 0 and the result is 0, 2.
std::vector<std::size_t> shown_instances(const Section& section) {
    std::vector<std::size_t> all(section.instances.size());
    std::iota(all.begin(), all.end(), 0);
    if (all.size() <= max_table_rows) return all;
    auto worst = [&](std::size_t i) {
        // An instance without any gap stays at -1 and so ranks behind one whose gap is 0.
        double w = -1;
        for (const std::optional<double>& gap : section.instances[i].gaps)
            if (gap) w = std::max(w, *gap);
        return w;
    };
    std::vector<double> worsts(all.size());
    for (std::size_t i : all) worsts[i] = worst(i);
    // Stable, so that among equal gaps the earlier instance survives the cut.
    std::stable_sort(all.begin(), all.end(),
                     [&](std::size_t a, std::size_t b) { return worsts[a] > worsts[b]; });
    all.resize(max_table_rows);
    // Back to the section's own order; the gaps only decided which rows stay.
    std::sort(all.begin(), all.end());
    return all;
}

// The header has two rows: instance, n and density span both, and each plug-in's label spans its
// run fields in the second. `shown` must hold valid indices into section.instances.
std::string instance_table(const ReportInput& input, const Section& section,
                           const std::vector<std::size_t>& shown, const std::string& id) {
    std::string out = "<table class=\"instances\" id=\"" + escape_xml(id) + "\" data-source=\"" +
                      escape_xml(section.source) + "\" data-gap-to=\"" + gap_to(section) +
                      "\">\n<thead><tr>"
                      "<th rowspan=\"2\" data-col=\"0\" data-field=\"instance\">instance</th>"
                      "<th rowspan=\"2\" data-col=\"1\" data-field=\"n\" data-type=\"num\">n</th>"
                      "<th rowspan=\"2\" data-col=\"2\" data-field=\"density\" "
                      "data-type=\"num\">density %</th>";
    for (std::size_t p : section.plugins) {
        const PluginRuns& plugin = input.plugins[p];
        out += "<th colspan=\"" + std::to_string(run_fields.size()) + "\" data-plugin=\"" +
               escape_xml(plugin.label()) + "\" data-sha256=\"" + escape_xml(plugin.sha256) +
               "\">" + escape_xml(plugin.label()) + "</th>";
    }
    out += "</tr>\n<tr>";
    // Columns 0 to 2 are taken by the cells that span both rows. The count runs on across
    // plug-ins: "gap" of the second one is 3 + 6 + 2 = 11.
    std::size_t col = 3;
    for (std::size_t g = 0; g < section.plugins.size(); ++g)
        for (const RunField& f : run_fields)
            out += "<th data-col=\"" + std::to_string(col++) + "\" data-group=\"" +
                   std::to_string(g) + "\" data-field=\"" + f.field + "\"" +
                   (f.numeric ? " data-type=\"num\"" : "") + ">" + escape_xml(f.header) + "</th>";
    out += "</tr></thead>\n<tbody>\n";
    for (std::size_t i : shown) {
        const Instance& instance = section.instances[i];
        out += "<tr><td>" + escape_xml(instance.name) + "</td><td class=\"num\">" +
               n_cell(instance) + "</td><td class=\"num\">" + density_cell(instance) + "</td>";
        // Cells line up with the header only if runs and gaps have one entry for each plug-in of
        // the section; a plug-in without a run still fills its six cells with empty ones.
        for (std::size_t g = 0; g < instance.runs.size(); ++g) {
            std::array<std::string, 6> cells = run_cells(instance.runs[g], instance.gaps[g]);
            for (std::size_t f = 0; f < cells.size(); ++f)
                out += std::string(run_fields[f].numeric   ? "<td class=\"num\">"
                                   : f + 1 == cells.size() ? "<td class=\"error\">"
                                                           : "<td>") +
                       escape_xml(cells[f]) + "</td>";
        }
        out += "</tr>\n";
    }
    return out + "</tbody></table>\n";
}

// One header, then a line for each run there is, in the order of sections, instances and plug-ins.
std::string csv_of(const ReportInput& input, const std::vector<Section>& sections) {
    std::string out = csv_header;
    for (const Section& section : sections) {
        std::string source = csv_field(section.source, false);
        std::string to = gap_to(section);
        for (const Instance& instance : section.instances) {
            std::string shared = csv_field(instance.name, false) + "," +
                                 csv_field(n_cell(instance), true) + "," +
                                 csv_field(density_cell(instance), true);
            for (std::size_t g = 0; g < instance.runs.size(); ++g) {
                // Unlike the table, which needs the cells to keep its columns, the CSV has no line
                // for a plug-in without a run.
                if (!instance.runs[g]) continue;
                const PluginRuns& plugin = input.plugins[section.plugins[g]];
                std::array<std::string, 6> c = run_cells(instance.runs[g], instance.gaps[g]);
                // `to` goes in as it is: gap_to returns only fixed words or nothing, none of which
                // needs quoting.
                out += source + "," + shared + "," + csv_field(plugin.label(), false) + "," +
                       csv_field(plugin.sha256, false) + "," + csv_field(c[0], false) + "," +
                       csv_field(c[1], true) + "," + csv_field(c[2], true) + "," + to + "," +
                       csv_field(c[3], true) + "," + csv_field(c[4], true) + "," +
                       csv_field(c[5], false) + "\r\n";
            }
        }
    }
    return out;
}

}  // namespace kaz_report
