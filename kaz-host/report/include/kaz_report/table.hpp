#pragma once
// The per-instance table of a section (instance, n, density and each plug-in's status, value,
// gap, fuel, wall time and error), and the same rows as CSV, one line per run.
#include <cstddef>
#include <string>
#include <vector>

#include "kaz_report/results.hpp"
#include "kaz_report/sections.hpp"

namespace kaz_report {

// A page's table holds at most this many instances of a section; the CSV holds them all.
inline constexpr std::size_t max_table_rows = 1000;

// The instances the page's table shows, by position: all of them up to max_table_rows, else
// those with the largest gap of any plug-in, in their own order.
std::vector<std::size_t> shown_instances(const Section& section);

// <table class="instances"> with the id given; its header cells carry what the page's script
// needs to sort the rows and write them as CSV.
std::string instance_table(const ReportInput& input, const Section& section,
                           const std::vector<std::size_t>& shown, const std::string& id);

// The CSV's header line.
extern const char* const csv_header;
// A header line and one line per run of every section, instances in order, lines ending in
// CR LF. A text that a spreadsheet would take for a formula (it starts with = + - @, tab or CR)
// gets a leading apostrophe.
std::string csv_of(const ReportInput& input, const std::vector<Section>& sections);

}  // namespace kaz_report
