#pragma once
// The keeper: kaz's own code on one side of the trust boundary. It holds the instance, the
// plug-in's image, the clock and the descriptors to kaz; for each solve it hands the instance
// over to a fresh plug-in process, times it from the hand-over to its report, judges how it
// ended and evaluates the reported items against its own copy. Everything a result says about
// identity and outcome is its word; fuel, signature and memory counters are the plug-in's.
//
// `kaz solve` (and Python's solve) is its own keeper (keep_solve); a batch runs keeper
// processes (keeper_main), which send kaz one result frame per instance.
#include <optional>
#include <string>
#include <string_view>

#include "kaz_host/batch.hpp"
#include "kaz_host/runner.hpp"
#include "plugin_image.hpp"
#include "process/child_process.hpp"
#include "process/confinement.hpp"

namespace kaz_host::detail {

// One solve of `challenge`. Throws LoadError or SandboxError when the plug-in process could not
// load the plug-in or confine itself.
SolveOutcome keep_solve(const SolveSettings& settings, const PluginImage& image,
                        const Confinement& confinement,
                        const kaz_challenges::knapsack::Challenge& challenge);

// A keeper's commands: one 8-byte index per instance, on the descriptor after its report's.
constexpr int keeper_command_fd = child_report_fd + 1;
// Where a keeper has the plug-in's image.
constexpr int keeper_image_fd = child_report_fd + 2;

// In the next index kaz sent; none once kaz has closed the pipe.
std::optional<std::uint64_t> next_command();

// Runs in a keeper process, its descriptors in place, until its commands end. Makes each
// solution's text form when `solution_text` says so. Never returns.
[[noreturn]] void keeper_main(const SolveSettings& settings, const PluginImage& image,
                              InstanceSource& source, bool solution_text);

// In kaz: a keeper's result frame; nothing when it is malformed.
std::optional<InstanceResult> read_result(std::string_view payload);

// What one round of work (an instance, a line) frees is kept for the next, rather than handed
// back to the system at once and faulted in again, page by page.
void keep_freed_memory();

}  // namespace kaz_host::detail
