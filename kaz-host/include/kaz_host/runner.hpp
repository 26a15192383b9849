#pragma once
// Running one metered solve in a plug-in process of its own, so that fuel exhaustion (the
// plug-in ends its process with exit code 87), a timeout, a memory limit or a crash becomes a
// result instead of ending the caller. A plug-in is loaded only in such processes, confined
// (kaz_host/sandbox.hpp) unless the settings say otherwise, and the caller, which keeps the
// instance and the clock, alone says what the result is: the plug-in's word counts only for
// its items, its meter readings and its output.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_host/plugin.hpp"
#include "kaz_host/sandbox.hpp"

namespace kaz_host {

// About 31 years: beyond it a deadline is no longer a number of clock ticks.
inline constexpr double max_timeout_seconds = 1e9;

// What a solve runs under, whatever it solves.
struct SolveSettings {
    std::filesystem::path plugin;
    std::optional<std::string> hyperparameters;  // absent: no text at all; "" is a text
    std::int64_t fuel = 0;                       // written into __fuel_remaining first
    // Wall-clock limit on the solve: above 0, at most max_timeout_seconds; absent: none.
    std::optional<double> timeout_seconds = std::nullopt;
    // Limit on the bytes the host allocator holds for the plug-in at once, which also bounds
    // all the memory its process maps (see src/process/confinement.hpp); absent: none.
    std::optional<std::uint64_t> memory_limit_bytes = std::nullopt;
    SandboxSettings sandbox = {};
};

struct SolveRequest : SolveSettings {
    SolveRequest(std::filesystem::path plugin,
                 const kaz_challenges::knapsack::Challenge& challenge,
                 std::optional<std::string> hyperparameters = std::nullopt, std::int64_t fuel = 0,
                 std::optional<double> timeout_seconds = std::nullopt,
                 std::optional<std::uint64_t> memory_limit_bytes = std::nullopt)
        : SolveSettings{std::move(plugin), std::move(hyperparameters), fuel, timeout_seconds,
                        memory_limit_bytes},
          challenge(challenge) {}
    SolveRequest(const SolveSettings& settings,
                 const kaz_challenges::knapsack::Challenge& challenge)
        : SolveSettings(settings), challenge(challenge) {}

    const kaz_challenges::knapsack::Challenge& challenge;
};

enum class SolveStatus {
    solved,         // entry_point succeeded and the callback was called
    no_solution,    // entry_point succeeded without calling the callback
    error,          // entry_point returned an error value
    out_of_fuel,    // the plug-in printed its signature line and ended the child, exit code 87
    timeout,        // the child was still running at the deadline and was killed
    out_of_memory,  // the plug-in called the allocation-failure function
    crashed,        // the child died any other way
    sandbox_violation,  // the plug-in made a system call the sandbox blocks
};

// How the plug-in process ends when the plug-in calls the allocation-failure function; it
// counts only together with the record of the failed request on the report pipe.
inline constexpr int out_of_memory_exit_code = 86;

// How much of the plug-in's standard output an outcome keeps.
inline constexpr std::size_t kept_stdout_bytes = 4096;
// How much of its standard error an outcome keeps.
inline constexpr std::size_t kept_stderr_bytes = 65536;
// How much of the plug-in's error message an outcome keeps.
inline constexpr std::size_t kept_error_bytes = 4096;

const char* status_name(SolveStatus status);

struct SolveOutcome {
    SolveStatus status = SolveStatus::crashed;
    std::optional<std::vector<std::uint64_t>> items;  // as reported, when the callback ran
    // Of those items against the challenge, by the process that had it; present with them.
    std::optional<kaz_challenges::knapsack::Evaluation> evaluation;
    // Their Solution text form, when the keeper made it (else the report does).
    std::optional<std::string> solution_text;
    // entry_point's message (error), the refused request (out_of_memory), the deadline
    // (timeout), the blocked system call (sandbox_violation), or how the child died (crashed).
    // Valid UTF-8, like child_stdout: bytes of the plug-in's that are not become U+FFFD. Of
    // the plug-in's own message only the first kept_error_bytes.
    std::string error;
    // How long the plug-in's error message was (status error), else 0.
    std::uint64_t error_bytes = 0;
    // The globals around the call, when entry_point returned.
    std::optional<MeterReading> before;
    std::optional<MeterReading> after;
    // After the call, or as printed on fuel exhaustion.
    std::optional<std::uint64_t> runtime_signature;
    // What the plug-in wrote to standard output: the first kept_stdout_bytes of it, and how
    // much there was. It never reaches this process's standard output.
    std::string child_stdout;
    std::uint64_t child_stdout_bytes = 0;
    // The same for standard error (where a panic's report goes), which never reaches this
    // process's standard error either.
    std::string child_stderr;
    std::uint64_t child_stderr_bytes = 0;
    // Of the plug-in file as the keeper read it: the bytes its plug-in process loads.
    std::optional<std::string> plugin_sha256;
    // The protections the plug-in process ran under (see src/process/confinement.hpp), as
    // it reported them before any code of the plug-in ran.
    std::vector<std::string> protections;
    // From handing the instance over to the plug-in process (starting it) to its report of
    // the call, or to its end: on this process's monotonic clock.
    double wall_seconds = 0;
};

// Reads the plug-in file once, then starts a plug-in process that confines itself, loads it
// from that copy, sets the fuel, calls entry_point on the instance (handed over read-only) and
// reports the items back; this process evaluates them against its own copy. Throws LoadError
// when the plug-in cannot be read or loaded, SandboxError when the process cannot be confined,
// std::invalid_argument for a timeout that is not a positive number of seconds up to
// max_timeout_seconds.
SolveOutcome run_solve(const SolveRequest& request);

// Loads the plug-in in a child process confined as `sandbox` says, and nothing more: whether
// it can be used at all, without its load-time code running here. What that code writes is
// dropped. Throws LoadError saying why when it cannot be loaded, also when its load-time code
// ends the process or is still running at the timeout; SandboxError when the child cannot be
// confined.
void check_plugin(const std::filesystem::path& plugin, const SandboxSettings& sandbox = {},
                  std::optional<double> timeout_seconds = std::nullopt);

// "signal 11 (SIGSEGV: Segmentation fault)".
std::string signal_description(int signal);

// How much of the plug-in's help text a HelpOutcome keeps.
inline constexpr std::size_t kept_help_bytes = 65536;

struct HelpOutcome {
    // What help wrote to standard output: the first kept_help_bytes, and how much there was.
    std::string text;
    std::uint64_t text_bytes = 0;
    // The same for standard error, of which the first kept_stderr_bytes are kept.
    std::string errors;
    std::uint64_t error_bytes = 0;
    // How help failed, or nothing when it returned.
    std::optional<std::string> failure;
    std::vector<std::string> protections;  // as for a solve
};

// Runs the plug-in's help in a child process confined as `sandbox` says, so a faulty plug-in
// cannot take the caller down. Throws LoadError when the plug-in cannot be loaded, also when
// its load-time code ends the process; SandboxError when the child cannot be confined.
HelpOutcome run_help(const std::filesystem::path& plugin, std::int64_t fuel,
                     const SandboxSettings& sandbox = {});

}  // namespace kaz_host
