#pragma once
// The JSON record of one solve, as `kaz solve` prints it.
#include <nlohmann/json.hpp>

#include "kaz_host/runner.hpp"

namespace kaz_host {

// {"status", "items", "solution", "value", "error", "fuel_consumed", "runtime_signature",
//  "memory": {"current", "max", "total"}, "plugin_stdout": {"bytes", "text"}, "plugin"}.
// A reported selection is evaluated against the request's challenge; an invalid one gets a
// null value and the evaluator's text as its error. Figures that a dead child could not send are null; a run out of fuel has
// consumed the whole budget. plugin_stdout is null when the plug-in wrote nothing to standard
// output; its text is the start of what it wrote, `bytes` how much there was.
nlohmann::ordered_json solve_report(const SolveRequest& request, const SolveOutcome& outcome);

}  // namespace kaz_host
