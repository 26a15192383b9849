#pragma once
// The JSON record of one solve, as `kaz solve` prints it.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kaz_host/runner.hpp"

namespace kaz_host {

// {"status", "items", "solution", "value", "error", "error_bytes", "fuel_consumed",
//  "fuel_remaining", "runtime_signature", "memory": {"current", "max", "total"},
//  "plugin_stdout", "plugin_stderr", "plugin", "plugin_sha256", "sandbox", "fuel",
//  "timeout_seconds", "memory_limit_bytes", "hyperparameters"}.
// error_bytes is the length of the plug-in's own error message (status error), of which error
// holds the start; null otherwise. sandbox lists the protections in force (src/sandbox.hpp).
// A reported selection comes with its evaluation against the challenge; an invalid one gets a
// null value and the evaluator's text, after invalid_solution_prefix, as its error. Figures
// that a dead child could not send are null; a run out of fuel has consumed the whole budget,
// and fuel_remaining is the budget less what was consumed. runtime_signature is a decimal
// string. plugin_stdout and plugin_stderr are null when the plug-in wrote nothing there,
// else {"bytes": how much it wrote, "text": the start of it}. The last four fields are the
// request's budget and limits (null when not set).
nlohmann::ordered_json solve_report(const SolveSettings& request, const SolveOutcome& outcome);

// A challenge whose totals may pass 2^31 - 1 (Challenge::value_may_wrap) gets
// "value_may_wrap": true right after "value" in its records, and this warning on stderr.
nlohmann::ordered_json mark_value_may_wrap(const nlohmann::ordered_json& record);
inline constexpr std::string_view value_may_wrap_warning =
    "warning: a selection of this challenge can be worth more than 2147483647, the largest "
    "signed 32-bit total; totals are summed modulo 2^32, as the solver sums them, so a "
    "reported value may have wrapped";

// One line with its line feed, whatever bytes the texts hold (invalid UTF-8 comes out as
// U+FFFD).
std::string report_line(const nlohmann::ordered_json& record);

inline constexpr std::string_view invalid_solution_prefix = "the reported solution is invalid: ";

// Whether the plug-in reported a selection that the evaluator refused.
bool reported_invalid_solution(const SolveOutcome& outcome, const nlohmann::ordered_json& report);

}  // namespace kaz_host
