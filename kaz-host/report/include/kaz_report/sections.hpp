#pragma once
// The lines of a report split by where their instances come from (each generated track, each
// folder of challenge files), and within each source set out instance by instance, the runs of
// each plug-in side by side.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kaz_report/results.hpp"

namespace kaz_report {

struct Instance {
    std::string name;
    std::optional<std::uint64_t> num_items;
    std::optional<double> density_pct;
    std::vector<const RunLine*> runs;  // one per plug-in of the section; null where it has none
    // Per plug-in, in percent: to the best-known value in a literature section, else to the
    // best value of the plug-ins on this instance (when there are two or more).
    std::vector<std::optional<double>> gaps;
};

struct Section {
    std::string source;                // as RunLine::source
    bool literature = false;           // a line has a gap to a best-known value
    std::vector<std::size_t> plugins;  // into ReportInput::plugins, in order
    std::vector<Instance> instances;   // in order of first appearance
    std::size_t lines = 0;
    std::size_t repeated = 0;  // lines of an instance its plug-in already had; the first counts

    std::string title() const;  // "track num_items=100,density=25", "folder data/qkp"
};

// In order of first appearance. Lines that name no instance are each an instance of their own.
std::vector<Section> sections_of(const ReportInput& input);

}  // namespace kaz_report
