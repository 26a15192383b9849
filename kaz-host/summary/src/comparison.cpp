/*
 * Collects the result lines of several plug-ins and sets each later plug-in against the first,
 * instance by instance. Each line feeds its plug-in's own BenchSummary and a table keyed by
 * instance index with one cell per plug-in; the pairings and the gap table are computed from that
 * table when asked for. Since the table is ordered by index and the bootstrap restarts from a
 * fixed seed, the figures do not depend on the order in which lines of different instances
 * arrived. Text and JSON are both built from paired and gap_rows.
 */
#include "kaz_summary/comparison.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "kaz_host/formatted.hpp"
#include "kaz_host/utf8.hpp"
#include "random_streams/xoshiro256pp.hpp"

namespace kaz_summary {

using kaz_host::formatted;
using kaz_host::printable;

namespace {

// Gives none for an absent field as well as for null or another non-number, so callers need not
// tell these cases apart.
template <typename Json>
std::optional<double> number(const Json& record, const char* field) {
    auto it = record.find(field);
    if (it == record.end() || !it->is_number()) return std::nullopt;
    return it->template get<double>();
}

// Averages logarithms, so that ratios of 2 and 0.5 cancel out to 1 and a long product cannot
// overflow. The ratios must be above 0, which paired sees to before collecting them.
std::optional<double> geometric_mean(const std::vector<double>& ratios) {
    if (ratios.empty()) return std::nullopt;
    double logs = 0;
    for (double r : ratios) logs += std::log(r);
    return std::exp(logs / static_cast<double>(ratios.size()));
}

// Needs at least one element, as the sum is divided by the size; paired checks for that.
double mean(const std::vector<double>& xs) {
    double sum = 0;
    for (double x : xs) sum += x;
    return sum / static_cast<double>(xs.size());
}

// The 2.5 and 97.5 percentiles of the mean over resamples with replacement.
std::pair<double, double> bootstrap_interval(const std::vector<double>& xs) {
    // The generator is made afresh on each call, so equal differences in equal order give an equal
    // interval. The vector must not be empty.
    random_streams::Xoshiro256pp rng = random_streams::xoshiro_from_u64(bootstrap_seed);
    std::vector<double> means(bootstrap_resamples);
    for (double& m : means) {
        double sum = 0;
        for (std::size_t k = 0; k < xs.size(); ++k) {
            // Takes the high 64 bits of the 128-bit product, which maps a draw onto 0 to size - 1
            // without a division: with 10 elements, a draw of 2^63 picks element 5.
            auto pick = static_cast<std::size_t>(
                (static_cast<unsigned __int128>(random_streams::draw_u64(rng)) * xs.size()) >> 64);
            sum += xs[pick];
        }
        m = sum / static_cast<double>(xs.size());
    }
    std::sort(means.begin(), means.end());
    // Rounds to the nearest rank. With 2000 means, 0.025 * 1999 + 0.5 is 50.475 and gives index
    // 50, while 0.975 gives 1949.525 and index 1949, leaving 50 means outside on either side.
    auto at = [&](double q) {
        return means[static_cast<std::size_t>(q * static_cast<double>(means.size() - 1) + 0.5)];
    };
    return {at(0.025), at(0.975)};
}

// Ordered as the per-plug-in summary orders its groups.
bool before(const GapRow& a, const GapRow& b) {
    // The row of all instances, which has no n, must not be sorted with this: an empty optional
    // compares lowest and would come first. gap_rows appends it after sorting.
    if (a.n != b.n) return a.n < b.n;
    if (a.density.has_value() != b.density.has_value()) return a.density.has_value();
    return a.density.value_or(0) < b.density.value_or(0);
}

}  // namespace

// Takes a fraction, not a percentage: 0.0123 becomes "+1.2300 %".
std::string percent_text(std::optional<double> fraction) {
    return fraction ? formatted("%+.4f %%", 100 * *fraction) : std::string("-");
}

std::string ratio_text(std::optional<double> r) {
    return r ? formatted("%.4g", *r) : std::string("-");
}

Comparison::Comparison(bool literature, std::vector<ComparedPlugin> plugins)
    : literature_(literature), plugins_(std::move(plugins)) {
    // Counts the member, because the parameter has been moved from by now.
    for (std::size_t p = 0; p < plugins_.size(); ++p) summaries_.emplace_back(literature);
}

template <typename Json>
void Comparison::add(const Json& record) {
    // A line without plugin_index belongs to plug-in 0, which is how the lines of a run with a
    // single plug-in read.
    auto p = record.value("plugin_index", std::size_t{0});
    if (p >= plugins_.size()) return;
    summaries_[p].add(record);
    auto index = record.value("index", std::uint64_t{0});
    auto& row = results_[index];
    // Widens a new row to one empty cell per plug-in. paired indexes rows without a bounds check
    // and relies on this width.
    row.resize(plugins_.size());
    // A second line for the same index and plug-in replaces the cell here, although the plug-in's
    // summary has counted both.
    row[p] = Result{number(record, "value"), number(record, "fuel_consumed"),
                    number(record, "wall_seconds"), number(record, "gap_pct")};
    // The group belongs to the instance, not to the plug-in, so a line of whichever plug-in
    // supplies it and a later one overwrites it. contains comes first because const operator[]
    // must not be asked for an absent key.
    if (literature_ && record.contains("num_items") && record["num_items"].is_number())
        groups_[index] = {record["num_items"].template get<std::uint64_t>(),
                          number(record, "density_pct")};
}

template void Comparison::add(const nlohmann::json&);
template void Comparison::add(const nlohmann::ordered_json&);

// Walks the instances in index order and compares cell p with cell 0; p must be below the number
// of plug-ins.
PairedFigures Comparison::paired(std::size_t p) const {
    PairedFigures figures;
    std::vector<double> differences, fuel, wall;
    for (const auto& [index, row] : results_) {
        // An instance counts once both plug-ins have a line for it, so a run that was stopped is
        // compared on what they share.
        if (!row[0] || !row[p]) continue;
        const Result& a = *row[0];
        const Result& b = *row[p];
        // Minus infinity makes a missing value lose to a real one, and two missing values tie.
        double va = a.value.value_or(-INFINITY), vb = b.value.value_or(-INFINITY);
        if (vb > va) ++figures.wins;
        else if (vb < va) ++figures.losses;
        else ++figures.ties;
        // Relative to the first plug-in's value: 103 against 100 adds 0.03. A first value of 0 is
        // left out, as it cannot be divided by, so valued may be smaller than wins, ties and
        // losses together.
        if (a.value && b.value && *a.value > 0) differences.push_back((*b.value - *a.value) / *a.value);
        // Both sides must be above 0, since the ratio goes through a logarithm.
        if (a.fuel && b.fuel && *a.fuel > 0 && *b.fuel > 0) fuel.push_back(*b.fuel / *a.fuel);
        if (a.wall && b.wall && *a.wall > 0 && *b.wall > 0) wall.push_back(*b.wall / *a.wall);
    }
    figures.valued = differences.size();
    if (!differences.empty()) {
        figures.mean_relative_difference = mean(differences);
        auto [low, high] = bootstrap_interval(differences);
        figures.interval_low = low;
        figures.interval_high = high;
    }
    figures.fuel_ratio = geometric_mean(fuel);
    figures.wall_ratio = geometric_mean(wall);
    return figures;
}

std::string Comparison::text() const {
    if (plugins_.size() == 1) return summaries_[0].figures();
    std::string out;
    for (std::size_t p = 0; p < plugins_.size(); ++p) {
        // The path comes from the command line and may hold control bytes, so it is escaped before
        // it reaches a terminal.
        out += formatted("plug-in %zu: %s\n  sha256 %s\n", p, printable(plugins_[p].path).c_str(),
                         plugins_[p].sha256.c_str());
        out += summaries_[p].figures();
    }
    for (std::size_t p = 1; p < plugins_.size(); ++p) {
        PairedFigures f = paired(p);
        out += formatted("plug-in %zu against plug-in 0:\n", p);
        out += formatted("  value: %zu wins, %zu ties, %zu losses\n", f.wins, f.ties, f.losses);
        if (f.mean_relative_difference)
            out += formatted("  relative value difference: mean %s, 95 %% interval %s to %s "
                             "(bootstrap of the %zu instances both valued, %d resamples)\n",
                             percent_text(f.mean_relative_difference).c_str(),
                             percent_text(f.interval_low).c_str(), percent_text(f.interval_high).c_str(),
                             f.valued, bootstrap_resamples);
        out += formatted("  fuel: %sx, wall time: %sx (geometric means of the ratios)\n",
                         ratio_text(f.fuel_ratio).c_str(), ratio_text(f.wall_ratio).c_str());
    }
    if (literature_) out += gap_table();
    return out;
}

nlohmann::ordered_json Comparison::json() const {
    using ordered_json = nlohmann::ordered_json;
    auto or_null = [](std::optional<double> x) {
        return x ? ordered_json(*x) : ordered_json(nullptr);
    };
    ordered_json plugins = ordered_json::array();
    for (std::size_t p = 0; p < plugins_.size(); ++p) {
        ordered_json plugin{{"plugin", plugins_[p].path}, {"plugin_sha256", plugins_[p].sha256}};
        ordered_json figures = summaries_[p].figures_json();
        // The summary's figures are laid flat beside the plug-in's path and digest rather than
        // nested under a key.
        for (auto& [key, value] : figures.items()) plugin[key] = value;
        plugins.push_back(std::move(plugin));
    }
    ordered_json against = ordered_json::array();
    for (std::size_t p = 1; p < plugins_.size(); ++p) {
        PairedFigures f = paired(p);
        against.push_back({{"plugin_index", p},
                           {"wins", f.wins},
                           {"ties", f.ties},
                           {"losses", f.losses},
                           {"valued", f.valued},
                           {"mean_relative_difference", or_null(f.mean_relative_difference)},
                           {"interval_low", or_null(f.interval_low)},
                           {"interval_high", or_null(f.interval_high)},
                           {"fuel_ratio", or_null(f.fuel_ratio)},
                           {"wall_ratio", or_null(f.wall_ratio)}});
    }
    ordered_json out{{"plugins", std::move(plugins)}, {"against_first", std::move(against)}};
    if (!literature_) return out;
    ordered_json rows = ordered_json::array();
    for (const GapRow& row : gap_rows()) {
        ordered_json cells = ordered_json::array();
        for (const GapFigures& g : row.plugins)
            cells.push_back(g.count ? ordered_json{{"instances", g.count},
                                                   {"mean", g.mean},
                                                   {"worst", g.worst}}
                                    : ordered_json(nullptr));
        rows.push_back({{"n", row.n ? ordered_json(*row.n) : ordered_json(nullptr)},
                        {"density_pct", or_null(row.density)},
                        {"plugins", std::move(cells)}});
    }
    out["gaps"] = std::move(rows);
    return out;
}

std::vector<GapRow> Comparison::gap_rows() const {
    // The worst gap starts at minus infinity, so that a first gap below 0, from a value better
    // than the best known, still replaces it.
    struct Sums {
        double sum = 0, worst = -INFINITY;
        std::size_t count = 0;
        void add(double gap) {
            sum += gap;
            worst = std::max(worst, gap);
            ++count;
        }
    };
    using Group = std::pair<std::uint64_t, std::optional<double>>;
    // This map's own order would put an unknown density first; it serves for grouping alone, and
    // the rows are sorted with before afterwards.
    std::map<Group, std::vector<Sums>> groups;
    std::vector<Sums> all(plugins_.size());
    for (const auto& [index, row] : results_) {
        auto group = groups_.find(index);
        // An instance whose lines never gave a num_items has no group and is left out of the row
        // of all as well, so that row stays the sum of those above it.
        if (group == groups_.end()) continue;
        for (std::size_t p = 0; p < row.size(); ++p) {
            if (!row[p] || !row[p]->gap) continue;
            // The group is looked up after a gap is found, so a group without gaps gets no row.
            // Plug-ins without a gap in it keep a count of 0.
            auto& cells = groups[group->second];
            cells.resize(plugins_.size());
            cells[p].add(*row[p]->gap);
            all[p].add(*row[p]->gap);
        }
    }
    auto figures = [](const std::vector<Sums>& sums) {
        std::vector<GapFigures> out;
        for (const Sums& s : sums)
            out.push_back(s.count ? GapFigures{s.count, s.sum / static_cast<double>(s.count), s.worst}
                                  : GapFigures{});
        return out;
    };
    std::vector<GapRow> rows;
    for (const auto& [group, sums] : groups) rows.push_back({group.first, group.second, figures(sums)});
    std::sort(rows.begin(), rows.end(), before);
    // Added after the sort to stay last, and left out when there are no groups, so callers can
    // take an empty result to mean no gaps at all.
    if (!rows.empty()) rows.push_back({std::nullopt, std::nullopt, figures(all)});
    return rows;
}

std::string Comparison::gap_table() const {
    std::vector<GapRow> rows = gap_rows();
    if (rows.empty()) return {};
    std::string out = "  gap to the best-known value, percent, mean / worst by plug-in:\n";
    out += formatted("  %8s %8s", "n", "density");
    // A column is 19 wide to match the cells below: 9 for the mean, 2 for " /" and 8 for the worst
    // gap.
    for (std::size_t p = 0; p < plugins_.size(); ++p) out += formatted(" %19zu", p);
    out += '\n';
    for (const GapRow& row : rows) {
        // The row of all leaves its density blank, while a group of unknown density shows "-".
        std::string density = row.density ? formatted("%g", *row.density) : "";
        if (row.n && !row.density) density = "-";
        std::string n = row.n ? std::to_string(*row.n) : "all";
        out += formatted("  %8s %8s", n.c_str(), density.c_str());
        for (const GapFigures& g : row.plugins)
            out += g.count ? formatted(" %9.4f /%8.4f", g.mean, g.worst) : formatted(" %19s", "-");
        out += '\n';
    }
    return out;
}

}  // namespace kaz_summary
