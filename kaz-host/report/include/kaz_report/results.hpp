#pragma once
// Result lines gathered for a report: grouped by the plug-in that made them, with what the
// report shows of each line, and the figures of the summary table.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kaz_report {

// What the report uses of one result line.
struct RunLine {
    std::string status;
    std::optional<std::int64_t> value;
    std::optional<std::int64_t> fuel_consumed;
    std::optional<std::uint64_t> num_items;  // num_items, or n of the track
    std::optional<double> density_pct;       // density_pct, or the track's density
    std::optional<double> wall_seconds;
    std::optional<double> gap_pct;
    std::string error;  // why it failed, as recorded; "" when the line has none
    // Names the instance so that runs of two plug-ins on it can be paired: seed and track, or
    // the challenge file's SHA-256; empty when the line says neither.
    std::string instance_key;
    std::string instance_name;  // for people: the instance's name, its file or its seed
    // Where the instance comes from, for the page's sections: "track T" of generated
    // instances, "folder F" of challenge files; "" when the line says neither.
    std::string source;
};

// Count, exact sum, least and greatest of whole numbers.
struct Figures {
    std::size_t count = 0;
    __int128 sum = 0;
    std::int64_t min = 0;
    std::int64_t max = 0;
    void add(std::int64_t v);
    // The mean to one decimal, halves rounded away from zero; "" when count is 0.
    std::string mean_text() const;
};

// The lines of one plug-in: the same plugin_sha256 (the path when a line has none) and the
// same plugin_index of a comparison run, when lines carry one.
struct PluginRuns {
    std::string plugin;  // path as recorded
    std::string sha256;  // "" when not recorded
    std::optional<std::uint64_t> index;
    std::vector<RunLine> lines;

    std::string label() const;  // short: "[1] libfoo.so (85908a5ca1b6)"
};

// What a summary table says of some lines: counts by status, value and fuel figures.
struct LinesSummary {
    std::size_t lines = 0;
    std::map<std::string, std::size_t> statuses;
    Figures values;
    Figures fuel;
};
LinesSummary summary_of(const std::vector<const RunLine*>& lines);

struct FileRead {
    std::string path;
    std::size_t lines = 0;
    std::string modified;  // "2026-12-31 22:16 UTC"
};

// A field of the run a line records (run, instances, shard, fuel, timeout_seconds,
// memory_limit_bytes, hyperparameters) and each value it takes, as JSON text ("null" for none,
// a text beyond 300 bytes cut and ending in "..."), in order of first appearance.
inline constexpr std::size_t max_setting_values = 5;
struct Setting {
    std::string name;
    std::vector<std::string> values;  // at most max_setting_values
    bool more = false;                // lines hold values beyond those
};

// How much of a bench run the lines hold: a line of kaz bench names its run, the run's count of
// instances and its index, and in a comparison its plug-in; a run is whole when every index has
// a line of every plug-in.
struct RunCoverage {
    std::string run;
    std::uint64_t instances = 0;  // as its first line read says
    std::uint64_t plugins = 1;    // of a comparison, at least the highest plugin_index read + 1
    std::uint64_t present = 0;    // distinct (index, plug-in) of the lines read
    bool whole() const { return present >= static_cast<unsigned __int128>(instances) * plugins; }
};

struct ReportInput {
    std::vector<FileRead> files;
    std::vector<PluginRuns> plugins;  // in order of first appearance
    std::vector<Setting> settings;
    std::vector<RunCoverage> runs;  // in order of first appearance
};

// Reads every file. Throws kaz_host::ResultFileError naming the file and line of anything
// that is not a result, or of a field the report reads that has the wrong type.
ReportInput read_report_input(const std::vector<std::string>& paths);

// The statuses of the summaries in the order a reader expects them: the host's own first,
// others after by name.
std::vector<std::string> ordered_statuses(const std::vector<LinesSummary>& summaries);

}  // namespace kaz_report
