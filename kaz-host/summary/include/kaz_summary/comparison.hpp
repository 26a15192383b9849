#pragma once
// The summary of a batch that solved every instance with several plug-ins: each plug-in's own
// figures, and each against the first, instance by instance.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kaz_summary/bench_summary.hpp"

namespace kaz_summary {

// One plug-in of a comparison, as the summary names it.
struct ComparedPlugin {
    std::string path;
    std::string sha256;
};

// Resamples of the bootstrap interval, and its fixed seed, so that the summary of the same
// lines is always the same.
inline constexpr int bootstrap_resamples = 2000;
inline constexpr std::uint64_t bootstrap_seed = 0x6b617a2d626f6f74;

struct PairedFigures {
    std::size_t wins = 0, ties = 0, losses = 0;  // on value; a missing value loses to any
    std::size_t valued = 0;                      // instances where both have a value above 0
    std::optional<double> mean_relative_difference;  // of (value - first) / first
    std::optional<double> interval_low, interval_high;  // its 95 % bootstrap interval
    std::optional<double> fuel_ratio;  // geometric mean of fuel / first's fuel
    std::optional<double> wall_ratio;  // the same for wall time
};

// Gaps to the best-known value of one group of instances (n and density), or of all of them.
struct GapFigures {
    std::size_t count = 0;  // 0: no gap of this plug-in in the group
    double mean = 0, worst = 0;
};
struct GapRow {
    std::optional<std::uint64_t> n;  // none in the row of all instances
    std::optional<double> density;
    std::vector<GapFigures> plugins;  // one per plug-in, in order
};

// The figures as the summary writes them: "+1.2345 %" and "0.5x" less the x; "-" for none.
std::string percent_text(std::optional<double> fraction);
std::string ratio_text(std::optional<double> ratio);

class Comparison {
public:
    Comparison(bool literature, std::vector<ComparedPlugin> plugins);
    // A line of the batch, as written (ordered_json) or as read back (json); its plugin_index
    // says whose.
    template <typename Json>
    void add(const Json& record);
    // Plug-in `p` (at least 1) against the first.
    PairedFigures paired(std::size_t p) const;
    // By n, then density (unknown density last), then the row of all instances; empty when no
    // line has a gap.
    std::vector<GapRow> gap_rows() const;
    // Each plug-in's figures, then each against the first, then for literature instances the
    // gaps side by side; of a single plug-in, its figures alone.
    std::string text() const;
    // The same for programs: {"plugins": [{"plugin", "plugin_sha256", and the figures of
    // BenchSummary::figures_json()}], "against_first": [{"plugin_index", "wins", "ties",
    // "losses", "valued", "mean_relative_difference", "interval_low", "interval_high",
    // "fuel_ratio", "wall_ratio"}] (differences as fractions, null when there is none), and
    // for literature instances "gaps": [{"n", "density_pct", "plugins": [{"instances",
    // "mean", "worst"} or null]}] as gap_rows()}.
    nlohmann::ordered_json json() const;

private:
    struct Result {
        std::optional<double> value, fuel, wall, gap;
    };
    std::string gap_table() const;

    bool literature_;
    std::vector<ComparedPlugin> plugins_;
    std::vector<BenchSummary> summaries_;
    // index -> one result per plug-in
    std::map<std::uint64_t, std::vector<std::optional<Result>>> results_;
    // index -> (n, density) for the gap table
    std::map<std::uint64_t, std::pair<std::uint64_t, std::optional<double>>> groups_;
};

}  // namespace kaz_summary
