/*
 * Turns the runs of report sections into JSON records like result lines and feeds them to a
 * kaz_summary comparison, which does the counting. comparison_of walks sections, instances and
 * runs in order, and record_of builds the record of each run whose plug-in is compared. Plug-ins
 * are numbered by their place in `plugins`.
 */
#include "kaz_report/compared.hpp"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace kaz_report {
namespace {

using nlohmann::json;

template <typename T>
json or_null(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}

// The fields of a result line that the summary reads.
json record_of(const RunLine& run, std::size_t plugin, std::uint64_t index) {
    json record = {{"plugin_index", plugin},
                   {"index", index},
                   {"status", run.status},
                   {"value", or_null(run.value)},
                   {"fuel_consumed", or_null(run.fuel_consumed)},
                   {"wall_seconds", or_null(run.wall_seconds)},
                   {"num_items", or_null(run.num_items)},
                   {"density_pct", or_null(run.density_pct)}};
    // Left out when the run has no gap, where the optional fields above become null.
    if (run.gap_pct) record["gap_pct"] = *run.gap_pct;
    return record;
}

}  // namespace

kaz_summary::Comparison comparison_of(const ReportInput& input,
                                      const std::vector<std::size_t>& plugins,
                                      const std::vector<const Section*>& sections) {
    std::vector<kaz_summary::ComparedPlugin> compared;
    for (std::size_t p : plugins)
        compared.push_back({input.plugins[p].plugin, input.plugins[p].sha256});
    bool literature = std::any_of(sections.begin(), sections.end(),
                                  [](const Section* s) { return s->literature; });
    kaz_summary::Comparison comparison(literature, std::move(compared));
    std::uint64_t index = 0;
    for (const Section* section : sections)
        for (const Instance& instance : section->instances) {
            for (std::size_t g = 0; g < instance.runs.size(); ++g) {
                // Runs follow the section's plug-ins, not `plugins`: with plugins {0, 3} and
                // section plug-ins {0, 2, 3}, g = 2 gives k = 1, and g = 1 is skipped.
                auto k = std::find(plugins.begin(), plugins.end(), section->plugins[g]);
                if (instance.runs[g] && k != plugins.end())
                    comparison.add(record_of(*instance.runs[g],
                                             static_cast<std::size_t>(k - plugins.begin()), index));
            }
            // Runs on across sections, so instances of two sections never share an index.
            ++index;
        }
    return comparison;
}

}  // namespace kaz_report
