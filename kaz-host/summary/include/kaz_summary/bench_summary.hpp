#pragma once
// The summary of a batch's result lines: its header line, counts by status, value and fuel
// figures, and for literature instances the gap to the best-known value by n and density.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace kaz_summary {

// "kaz bench: F of T instances in S s (--jobs J), R instances per second".
std::string batch_header(std::size_t finished, std::size_t total, double seconds, unsigned jobs,
                         bool interrupted);

// Counts by status, value and fuel figures, and for literature instances the gap to the
// best-known value by n and density.
class BenchSummary {
public:
    explicit BenchSummary(bool literature) : literature_(literature) {}
    // A line's record, as written (ordered_json) or as read back (json).
    template <typename Json>
    void add(const Json& record);
    std::string text(std::size_t total, double seconds, unsigned jobs, bool interrupted) const;
    // The lines after the header: counts by status, value and fuel, gaps.
    std::string figures() const;
    // The same figures for programs: {"lines", "status": {name: count}, "value": {"instances",
    // "mean", "min", "max"} or null, "fuel": {"mean", "min", "max"} or null, "value_may_wrap"
    // (lines so marked), and for literature instances "gaps": [{"n", "density_pct",
    // "instances", "mean", "worst"}, ..., the row of all with n null] and
    // "without_best_known"}.
    nlohmann::ordered_json figures_json() const;

private:
    struct Figures {
        std::size_t count = 0;
        double sum = 0;
        double min = 0;
        double max = 0;
        void add(double v);
    };
    bool literature_;
    std::size_t records_ = 0;
    std::size_t may_wrap_ = 0;  // lines marked value_may_wrap
    std::map<std::string, std::size_t> statuses_;
    Figures values_;
    Figures fuel_;
    // (n, density_pct or none) -> gaps; ordered by n, then density, unknown density last.
    using Group = std::pair<std::uint64_t, std::optional<double>>;
    struct GroupOrder {
        bool operator()(const Group& a, const Group& b) const;
    };
    std::map<Group, Figures, GroupOrder> gaps_;
    Figures all_gaps_;
    std::size_t without_best_known_ = 0;
};

}  // namespace kaz_summary
