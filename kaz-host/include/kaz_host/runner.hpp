#pragma once
// Running one metered solve in a child process, so that fuel exhaustion (the plug-in ends its
// process with exit code 87) or a crash becomes a result instead of ending the caller.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_host/plugin.hpp"

namespace kaz_host {

struct SolveRequest {
    std::filesystem::path plugin;
    const kaz_challenges::knapsack::Challenge& challenge;
    std::optional<std::string> hyperparameters;  // absent: no text at all; "" is a text
    std::int64_t fuel = 0;                       // written into __fuel_remaining first
    // Wall-clock limit on the child; absent: none.
    std::optional<double> timeout_seconds = std::nullopt;
    // Limit on the bytes the host allocator holds for the plug-in at once; absent: none.
    std::optional<std::uint64_t> memory_limit_bytes = std::nullopt;
};

enum class SolveStatus {
    solved,       // entry_point succeeded and the callback was called
    no_solution,  // entry_point succeeded without calling the callback
    error,        // entry_point returned an error value
    out_of_fuel,  // the plug-in ended the child with exit code 87
    crashed,      // the child died any other way
};

const char* status_name(SolveStatus status);

struct SolveOutcome {
    SolveStatus status = SolveStatus::crashed;
    std::optional<std::vector<std::uint64_t>> items;  // as reported, when the callback ran
    // entry_point's message (error), or how the child died (crashed).
    std::string error;
    // The globals around the call, when entry_point returned.
    std::optional<MeterReading> before;
    std::optional<MeterReading> after;
    // After the call, or as printed on fuel exhaustion.
    std::optional<std::uint64_t> runtime_signature;
    std::string child_stderr;  // also forwarded to this process's stderr as it arrives
};

// Forks; the child loads the plug-in, sets the fuel, calls entry_point and reports back over
// a pipe. Throws LoadError when the child cannot load the plug-in.
SolveOutcome run_solve(const SolveRequest& request);

}  // namespace kaz_host
