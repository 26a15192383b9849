/*
 * Turns a finished solve into an ordered JSON record and the record into a line of text.
 * solve_report only copies the evaluation held in the outcome and computes none itself.
 * mark_value_may_wrap works on a record already built, and reported_invalid_solution needs both
 * the outcome and the report made from it.
 */
#include "kaz_host/report.hpp"

#include <filesystem>
#include <string>
#include <system_error>

namespace kaz_host {

namespace knapsack = kaz_challenges::knapsack;
using json = nlohmann::ordered_json;

namespace {

// What the plug-in wrote to one of its streams: null when nothing, else the kept start and
// how many bytes there were.
json stream_record(const std::string& kept, std::uint64_t bytes) {
    // The byte count decides, not the kept text, which may be shorter than what was written.
    if (bytes == 0) return nullptr;
    return {{"bytes", bytes}, {"text", kept}};
}

template <typename T>
json optional_value(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

}  // namespace

json solve_report(const SolveSettings& request, const SolveOutcome& outcome) {
    json report;
    report["status"] = status_name(outcome.status);
    // Null placeholders fix the key order, since ordered_json keeps the place of a key's first
    // insertion.
    report["items"] = nullptr;
    report["solution"] = nullptr;
    report["value"] = nullptr;
    report["error"] = outcome.error.empty() ? json(nullptr) : json(outcome.error);
    report["error_bytes"] =
        outcome.status == SolveStatus::error ? json(outcome.error_bytes) : json(nullptr);
    if (outcome.items) {
        knapsack::Solution solution{*outcome.items};
        report["items"] = solution.items;
        // The outcome's own solution text is preferred; otherwise the text is made from the items.
        report["solution"] = outcome.solution_text ? *outcome.solution_text
                                                   : knapsack::solution_to_text(solution);
        // With no evaluation, value stays null and no error is added. An error already in the
        // outcome is never replaced by the evaluation's.
        if (outcome.evaluation && outcome.evaluation->value)
            report["value"] = *outcome.evaluation->value;
        else if (outcome.evaluation && outcome.error.empty())
            report["error"] = std::string(invalid_solution_prefix) + outcome.evaluation->error;
    }

    report["fuel_consumed"] = nullptr;
    report["fuel_remaining"] = nullptr;
    // A decimal string: JSON readers that hold numbers as doubles would round it.
    report["runtime_signature"] = outcome.runtime_signature
                                      ? json(std::to_string(*outcome.runtime_signature))
                                      : json(nullptr);
    report["memory"] = nullptr;
    std::optional<std::int64_t> consumed;
    // With a budget of 1000 and snapshots of 1000 and 400, consumed is 600 and remaining 400. Out
    // of fuel without both snapshots counts the full budget: 1000 consumed, 0 remaining.
    if (outcome.before && outcome.after) {
        consumed = outcome.before->fuel_remaining - outcome.after->fuel_remaining;
        report["memory"] = {{"current", outcome.after->curr_memory_usage},
                            {"max", outcome.after->max_memory_usage},
                            {"total", outcome.after->total_memory_usage}};
    } else if (outcome.status == SolveStatus::out_of_fuel) {
        consumed = request.fuel;
    }
    // When consumption is unknown both fuel fields stay null, which is distinct from 0.
    if (consumed) {
        report["fuel_consumed"] = *consumed;
        report["fuel_remaining"] = request.fuel - *consumed;
    }

    // The plug-in's own output, kept apart from ours.
    report["plugin_stdout"] = stream_record(outcome.child_stdout, outcome.child_stdout_bytes);
    report["plugin_stderr"] = stream_record(outcome.child_stderr, outcome.child_stderr_bytes);

    std::error_code ec;
    std::filesystem::path plugin = std::filesystem::absolute(request.plugin, ec);
    report["plugin"] = (ec ? request.plugin : plugin).string();
    report["plugin_sha256"] = optional_value(outcome.plugin_sha256);
    report["sandbox"] = outcome.protections;

    // What the solve ran under, so that it can be run again the same way.
    report["fuel"] = request.fuel;
    report["timeout_seconds"] = optional_value(request.timeout_seconds);
    report["memory_limit_bytes"] = optional_value(request.memory_limit_bytes);
    report["hyperparameters"] = optional_value(request.hyperparameters);
    return report;
}

// The record is rebuilt because an ordered object appends new keys at its end, while the flag
// belongs right after "value". An earlier flag is dropped, so marking twice gives the same result.
json mark_value_may_wrap(const json& record) {
    json marked;
    for (const auto& [key, value] : record.items()) {
        if (key == "value_may_wrap") continue;
        marked[key] = value;
        if (key == "value") marked["value_may_wrap"] = true;
    }
    // A record without a "value" key gets the flag at its end.
    if (!marked.contains("value_may_wrap")) marked["value_may_wrap"] = true;
    return marked;
}

// Indent -1 keeps the record on one line, with newlines inside strings escaped. Bytes that are not
// valid UTF-8, which plug-in output may hold, are replaced; the default handler would throw.
std::string report_line(const json& record) {
    return record.dump(-1, ' ', false, json::error_handler_t::replace) + '\n';
}

// The report must come from solve_report: a const lookup needs the "value" key to exist.
bool reported_invalid_solution(const SolveOutcome& outcome, const json& report) {
    return outcome.status == SolveStatus::solved && report["value"].is_null();
}

}  // namespace kaz_host
