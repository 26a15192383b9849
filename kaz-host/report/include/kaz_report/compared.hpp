#pragma once
// The figures of a comparison over sections of a report, made by kaz_summary from the runs the
// sections set side by side: the same numbers kaz bench prints for the same lines.
#include <cstddef>
#include <vector>

#include "kaz_report/results.hpp"
#include "kaz_report/sections.hpp"
#include "kaz_summary/comparison.hpp"

namespace kaz_report {

// Plug-in k of the result is `plugins[k]` (into ReportInput::plugins); each instance of the
// sections is one instance of the comparison, with the first run of each plug-in on it.
kaz_summary::Comparison comparison_of(const ReportInput& input,
                                      const std::vector<std::size_t>& plugins,
                                      const std::vector<const Section*>& sections);

}  // namespace kaz_report
