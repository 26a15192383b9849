/*
 * Builds one ordered JSON object per instance, from its identity fields plus either a solve report
 * or an error; keys are written in the order they are first inserted.
 */
#include "bench_report.hpp"

#include <cmath>

#include "kaz_host/report.hpp"

namespace kaz_tool {

using ordered_json = nlohmann::ordered_json;

ordered_json bench_record(ordered_json identity, const kaz_host::SolveSettings& settings,
                          const kaz_host::SolveOutcome& outcome, bool literature,
                          const kaz_host::BestKnown* best, double wall_seconds) {
    ordered_json report = kaz_host::solve_report(settings, outcome);
    // Read and erased before identity is moved from, so the flag steers this function without
    // being copied into the record.
    const bool may_wrap = identity.value("value_may_wrap", false);
    identity.erase("value_may_wrap");
    ordered_json record = std::move(identity);
    for (auto& field : report.items())
        if (field.key() != "items") record[field.key()] = std::move(field.value());
    if (may_wrap) record = kaz_host::mark_value_may_wrap(record);
    if (literature) {
        record["best_known"] = best ? ordered_json(best->value) : ordered_json(nullptr);
        // Stays null without a best-known entry, a numeric value or a computable gap, so
        // literature records carry the key either way.
        record["gap_pct"] = nullptr;
        if (best && record["value"].is_number()) {
            std::optional<double> gap =
                kaz_host::gap_percent(best->value, record["value"].get<std::uint64_t>());
            if (gap) record["gap_pct"] = *gap;
        }
    }
    // Rounded to whole microseconds: 1.23456789 becomes 1.234568.
    record["wall_seconds"] = std::round(wall_seconds * 1e6) / 1e6;
    return record;
}

ordered_json unsolved_record(ordered_json identity, const std::string& status,
                             const std::string& error) {
    ordered_json record = std::move(identity);
    record["status"] = status;
    record["error"] = error;
    return record;
}

}  // namespace kaz_tool
