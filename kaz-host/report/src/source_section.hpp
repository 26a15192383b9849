#pragma once
// The part of the page of one source of instances: its summary (when the page has several
// sources), the gap table, values, the distribution of gaps, gap against n, for several
// plug-ins the performance profiles and paired differences, and the table of its instances.
#include <cstddef>
#include <string>

#include "kaz_report/results.hpp"
#include "kaz_report/sections.hpp"

namespace kaz_report {

// `id` names the part and prefixes the ids of its tables; `sources` is the page's count.
std::string source_section(const ReportInput& input, const Section& section, const std::string& id,
                           std::size_t sources);

}  // namespace kaz_report
