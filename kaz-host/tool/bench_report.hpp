#pragma once
// The records `kaz bench` writes, one JSON line per instance.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "kaz_host/best_known.hpp"
#include "kaz_host/runner.hpp"

namespace kaz_tool {

// `identity` (index and what names the instance) followed by the fields of the solve report
// except the item list (the solution text carries the same selection), then for literature
// instances (`literature`) best_known and gap_pct, and last wall_seconds.
nlohmann::ordered_json bench_record(nlohmann::ordered_json identity,
                                    const kaz_host::SolveSettings& settings,
                                    const kaz_host::SolveOutcome& outcome, bool literature,
                                    const kaz_host::BestKnown* best, double wall_seconds);

// An instance that could not be had: its status (such as "unreadable" or "too_large") and why.
nlohmann::ordered_json unsolved_record(nlohmann::ordered_json identity, const std::string& status,
                                       const std::string& error);

}  // namespace kaz_tool
