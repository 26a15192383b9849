#pragma once
// The JSON record of one solve, as `kaz solve` prints it.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kaz_host/runner.hpp"

namespace kaz_host {

// {"status", "items", "solution", "value", "error", "fuel_consumed", "fuel_remaining",
//  "runtime_signature", "memory": {"current", "max", "total"}, "plugin_stdout",
//  "plugin_stderr", "plugin", "plugin_sha256", "fuel", "timeout_seconds",
//  "memory_limit_bytes", "hyperparameters"}.
// A reported selection comes with its evaluation against the challenge; an invalid one gets a
// null value and the evaluator's text, after invalid_solution_prefix, as its error. Figures
// that a dead child could not send are null; a run out of fuel has consumed the whole budget,
// and fuel_remaining is the budget less what was consumed. runtime_signature is a decimal
// string. plugin_stdout and plugin_stderr are null when the plug-in wrote nothing there,
// else {"bytes": how much it wrote, "text": the start of it}. The last four fields are the
// request's budget and limits (null when not set).
nlohmann::ordered_json solve_report(const SolveSettings& request, const SolveOutcome& outcome);

// One line with its line feed, whatever bytes the texts hold (invalid UTF-8 comes out as
// U+FFFD).
std::string report_line(const nlohmann::ordered_json& record);

inline constexpr std::string_view invalid_solution_prefix = "the reported solution is invalid: ";

// Whether the plug-in reported a selection that the evaluator refused.
bool reported_invalid_solution(const SolveOutcome& outcome, const nlohmann::ordered_json& report);

}  // namespace kaz_host
