/*
 * Folds result records into running counts and sums, then renders that state as text or as JSON.
 * Each record goes through add once, which updates the status counts, the value and fuel figures
 * and, for literature runs, the gap figures of its (n, density) group and of all groups together.
 * The records themselves are not kept, so means are worked out at rendering time, and rendering
 * changes nothing.
 */
#include "kaz_summary/bench_summary.hpp"

#include <algorithm>

#include "kaz_host/formatted.hpp"

namespace kaz_summary {

using kaz_host::formatted;
using ordered_json = nlohmann::ordered_json;

// Both bounds start at 0, so the first value has to replace them: otherwise the minimum of 5 and 7
// would come out as 0.
void BenchSummary::Figures::add(double v) {
    min = count == 0 ? v : std::min(min, v);
    max = count == 0 ? v : std::max(max, v);
    sum += v;
    ++count;
}

// The strict order that std::map needs. For equal n, densities 25 and 50 come before none; the
// built-in order of optional would put none first. Two unknown densities compare as equal and
// share a group.
bool BenchSummary::GroupOrder::operator()(const Group& a, const Group& b) const {
    if (a.first != b.first) return a.first < b.first;
    if (a.second.has_value() != b.second.has_value()) return a.second.has_value();
    return a.second.value_or(0) < b.second.value_or(0);
}

template <typename Json>
void BenchSummary::add(const Json& record) {
    // A field a line lacks reads as null: const operator[] must not be asked for it.
    auto field = [&record](const char* name) { return record.value(name, Json()); };
    ++records_;
    if (record.value("value_may_wrap", false)) ++may_wrap_;
    // A record without a status is counted under "?", so the status counts add up to the number of
    // records.
    ++statuses_[record.value("status", std::string("?"))];
    // A null value leaves the record in the status counts but out of the mean, whose divisor is
    // the count of numbers seen.
    if (field("value").is_number()) values_.add(field("value").template get<double>());
    if (field("fuel_consumed").is_number())
        fuel_.add(field("fuel_consumed").template get<double>());
    if (!literature_ || !record.contains("gap_pct")) return;
    // A null gap counts as lacking a best-known value when best_known is null or absent too. A
    // record that has a best-known value but no gap enters neither figure.
    if (!field("gap_pct").is_number()) {
        if (field("best_known").is_null()) ++without_best_known_;
        return;
    }
    double gap = field("gap_pct").template get<double>();
    std::optional<double> density;
    if (field("density_pct").is_number()) density = field("density_pct").template get<double>();
    // A missing n is filed under 0 and therefore sorts before the real sizes.
    std::uint64_t n = field("num_items").is_number() ? field("num_items").template get<std::uint64_t>() : 0;
    // A group comes into being with its first gap, so no group has a count of 0 and the divisions
    // by gaps.count below need no guard.
    gaps_[{n, density}].add(gap);
    all_gaps_.add(gap);
}

// The template's body is in this source file, so other sources can link against these two
// instantiations alone; a further record type needs its own line here.
template void BenchSummary::add(const nlohmann::json&);
template void BenchSummary::add(const ordered_json&);

std::string BenchSummary::text(std::size_t total, double seconds, unsigned jobs,
                               bool interrupted) const {
    return batch_header(records_, total, seconds, jobs, interrupted) + figures();
}

std::string batch_header(std::size_t finished, std::size_t total, double seconds, unsigned jobs,
                         bool interrupted) {
    // The rate is guarded against a zero duration. For example, 30 finished in 12 seconds gives
    // 2.5 per second.
    return formatted("kaz bench: %s%zu of %zu instances in %.2f s (--jobs %u), %.1f "
                  "instances per second\n",
                  interrupted ? "interrupted after " : "", finished, total, seconds, jobs,
                  seconds > 0 ? static_cast<double>(finished) / seconds : 0.0);
}

std::string BenchSummary::figures() const {
    std::string out;
    if (may_wrap_ > 0)
        out += formatted("  warning: %zu instances have selections worth more than 2147483647; "
                         "their values are summed modulo 2^32 and may have wrapped "
                         "(value_may_wrap)\n",
                         may_wrap_);
    out += "  status:";
    for (const auto& [status, count] : statuses_) out += formatted(" %s %zu", status.c_str(), count);
    out += records_ == 0 ? " none\n" : "\n";
    if (values_.count > 0)
        out += formatted("  value:  mean %.1f, min %.0f, max %.0f (%zu instances)\n",
                      values_.sum / values_.count, values_.min, values_.max, values_.count);
    if (fuel_.count > 0)
        out += formatted("  fuel:   mean %.0f, min %.0f, max %.0f\n", fuel_.sum / fuel_.count,
                      fuel_.min, fuel_.max);
    if (!literature_) return out;

    if (all_gaps_.count > 0) {
        out += "  gap to the best-known value, percent:\n";
        out += formatted("  %8s %8s %10s %10s %10s\n", "n", "density", "instances", "mean", "worst");
        for (const auto& [group, gaps] : gaps_) {
            std::string density = group.second ? formatted("%g", *group.second) : "-";
            // The worst gap is the largest one, since a gap grows as the value falls short of the
            // best known.
            out += formatted("  %8llu %8s %10zu %10.4f %10.4f\n",
                          static_cast<unsigned long long>(group.first), density.c_str(),
                          gaps.count, gaps.sum / gaps.count, gaps.max);
        }
        out += formatted("  %8s %8s %10zu %10.4f %10.4f\n", "all", "", all_gaps_.count,
                      all_gaps_.sum / all_gaps_.count, all_gaps_.max);
    }
    if (without_best_known_ > 0)
        out += formatted("  without a best-known value (see --best-known): %zu instances\n",
                      without_best_known_);
    return out;
}

ordered_json BenchSummary::figures_json() const {
    ordered_json statuses = ordered_json::object();
    for (const auto& [status, count] : statuses_) statuses[status] = count;
    ordered_json out{{"lines", records_}, {"status", std::move(statuses)}};
    out["value"] = values_.count == 0 ? ordered_json(nullptr)
                                      : ordered_json{{"instances", values_.count},
                                                     {"mean", values_.sum / values_.count},
                                                     {"min", values_.min},
                                                     {"max", values_.max}};
    out["fuel"] = fuel_.count == 0 ? ordered_json(nullptr)
                                   : ordered_json{{"mean", fuel_.sum / fuel_.count},
                                                  {"min", fuel_.min},
                                                  {"max", fuel_.max}};
    out["value_may_wrap"] = may_wrap_;
    if (!literature_) return out;
    auto row = [](ordered_json n, ordered_json density, const Figures& gaps) {
        return ordered_json{{"n", std::move(n)},
                            {"density_pct", std::move(density)},
                            {"instances", gaps.count},
                            {"mean", gaps.sum / gaps.count},
                            {"worst", gaps.max}};
    };
    // Without gaps the array stays empty but the key is still written. The closing row, with null
    // for n and density, is added once there is a gap, which also keeps its mean from dividing by
    // zero.
    ordered_json rows = ordered_json::array();
    for (const auto& [group, gaps] : gaps_)
        rows.push_back(row(group.first,
                           group.second ? ordered_json(*group.second) : ordered_json(nullptr),
                           gaps));
    if (all_gaps_.count > 0) rows.push_back(row(nullptr, nullptr, all_gaps_));
    out["gaps"] = std::move(rows);
    out["without_best_known"] = without_best_known_;
    return out;
}

}  // namespace kaz_summary
