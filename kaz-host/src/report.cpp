/*
 * Builds the JSON record of one solve from the request and its outcome. The reported items are
 * evaluated here against the request's challenge, so the value is computed by the host. What is
 * not known stays null.
 */
#include "kaz_host/report.hpp"

#include <filesystem>
#include <system_error>

namespace kaz_host {

namespace knapsack = kaz_challenges::knapsack;

nlohmann::ordered_json solve_report(const SolveRequest& request, const SolveOutcome& outcome) {
    using json = nlohmann::ordered_json;
    json report;
    report["status"] = status_name(outcome.status);
    // ordered_json keeps insertion order, so setting these keys to null first fixes their place
    // whichever of them are filled later.
    report["items"] = nullptr;
    report["solution"] = nullptr;
    report["value"] = nullptr;
    report["error"] = outcome.error.empty() ? json(nullptr) : json(outcome.error);
    if (outcome.items) {
        knapsack::Solution solution{*outcome.items};
        report["items"] = solution.items;
        report["solution"] = knapsack::solution_to_text(solution);
        knapsack::Evaluation evaluation = request.challenge.evaluate_total_value(solution);
        // An invalid solution leaves value null and the status as it was; its reason is written
        // only when the outcome has no error of its own to overwrite.
        if (evaluation.value)
            report["value"] = *evaluation.value;
        else if (outcome.error.empty())
            report["error"] = "the reported solution is invalid: " + evaluation.error;
    }

    report["fuel_consumed"] = nullptr;
    report["runtime_signature"] =
        outcome.runtime_signature ? json(*outcome.runtime_signature) : json(nullptr);
    report["memory"] = nullptr;
    // Consumption is a difference of two snapshots: 1000 before and 400 after gives 600.
    if (outcome.before && outcome.after) {
        report["fuel_consumed"] = outcome.before->fuel_remaining - outcome.after->fuel_remaining;
        report["memory"] = {{"current", outcome.after->curr_memory_usage},
                            {"max", outcome.after->max_memory_usage},
                            {"total", outcome.after->total_memory_usage}};
    } else if (outcome.status == SolveStatus::out_of_fuel) {
        report["fuel_consumed"] = request.fuel;
    }

    // Standard output of the plug-in's own, kept apart from ours.
    report["plugin_stdout"] = nullptr;
    if (outcome.child_stdout_bytes != 0)
        report["plugin_stdout"] = {{"bytes", outcome.child_stdout_bytes},
                                   {"text", outcome.child_stdout}};

    // With an error code absolute() reports failure without throwing, and the path is then given
    // as requested.
    std::error_code ec;
    std::filesystem::path plugin = std::filesystem::absolute(request.plugin, ec);
    report["plugin"] = (ec ? request.plugin : plugin).string();
    return report;
}

}  // namespace kaz_host
