/*
 * Groups the run lines of all plug-ins into sections by source, and within a section into
 * instances by key, then works out each instance's gaps. Sections and instances stand in the order
 * first met. The runs are pointers into the ReportInput, so it must outlive the sections and its
 * lines must not move.
 */
#include "kaz_report/sections.hpp"

#include <algorithm>
#include <unordered_map>

namespace kaz_report {
namespace {

// 100 * (best - value) / best, with 0 when every value is 0.
std::optional<double> gap_to(std::int64_t best, std::int64_t value) {
    // Tested first, so a tie gives 0 even when best is 0 or negative, where a percentage of it
    // would have no meaning. A best of 200 and a value of 150 give 25.
    if (best == value) return 0.0;
    if (best <= 0) return std::nullopt;
    return 100.0 * static_cast<double>(best - value) / static_cast<double>(best);
}

// Gaps line up with runs by position. One line with a gap_pct makes the section a literature one,
// and its runs then show only their own gap_pct. Otherwise the best value on the instance is the
// measure, and with a single plug-in the gaps stay empty.
void fill_gaps(Section& section) {
    for (Instance& instance : section.instances) {
        instance.gaps.assign(instance.runs.size(), std::nullopt);
        std::optional<std::int64_t> best;
        for (const RunLine* run : instance.runs)
            if (run && run->value) best = std::max(best.value_or(*run->value), *run->value);
        for (std::size_t p = 0; p < instance.runs.size(); ++p) {
            const RunLine* run = instance.runs[p];
            if (!run) continue;
            if (section.literature)
                instance.gaps[p] = run->gap_pct;
            else if (section.plugins.size() > 1 && run->value)
                instance.gaps[p] = gap_to(*best, *run->value);
        }
    }
}

}  // namespace

std::string Section::title() const { return source.empty() ? "other lines" : source; }

std::vector<Section> sections_of(const ReportInput& input) {
    std::vector<Section> sections;
    std::unordered_map<std::string, std::size_t> by_source;
    // Per section: instance key -> position; runs are held for every plug-in until the end.
    std::vector<std::unordered_map<std::string, std::size_t>> positions;
    for (std::size_t p = 0; p < input.plugins.size(); ++p)
        for (const RunLine& line : input.plugins[p].lines) {
            auto [at, added] = by_source.emplace(line.source, sections.size());
            if (added) {
                sections.push_back(Section{line.source, false, {}, {}, 0, 0});
                positions.emplace_back();
            }
            Section& section = sections[at->second];
            ++section.lines;
            section.literature = section.literature || line.gap_pct.has_value();
            // A position equal to the size means a new instance. A line without a key keeps that
            // position, so it is never merged with another.
            std::size_t position = section.instances.size();
            if (!line.instance_key.empty()) {
                auto [found, fresh] = positions[at->second].emplace(line.instance_key, position);
                position = found->second;
            }
            if (position == section.instances.size())
                section.instances.push_back(
                    Instance{line.instance_name,
                             line.num_items,
                             line.density_pct,
                             std::vector<const RunLine*>(input.plugins.size()),
                             {}});
            // The first run of a plug-in on an instance stands; later ones are only counted.
            const RunLine*& run = section.instances[position].runs[p];
            if (run)
                ++section.repeated;
            else
                run = &line;
        }
    for (Section& section : sections) {
        // Narrows each instance's runs to the plug-ins seen in this section. If only plug-ins 0
        // and 2 of three ran here, plugins is {0, 2} and runs[1] becomes that of plug-in 2.
        // fill_gaps needs the narrowed form, so it comes last.
        std::vector<bool> used(input.plugins.size());
        for (const Instance& instance : section.instances)
            for (std::size_t p = 0; p < used.size(); ++p) used[p] = used[p] || instance.runs[p];
        for (std::size_t p = 0; p < used.size(); ++p)
            if (used[p]) section.plugins.push_back(p);
        for (Instance& instance : section.instances) {
            std::vector<const RunLine*> runs;
            for (std::size_t p : section.plugins) runs.push_back(instance.runs[p]);
            instance.runs = std::move(runs);
        }
        fill_gaps(section);
    }
    return sections;
}

}  // namespace kaz_report
