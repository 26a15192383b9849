#pragma once
// The subcommands of `kaz`. Each returns the process exit code; bad input throws UsageError.
#include <cstdint>
#include <optional>
#include <string>

#include "inputs.hpp"
#include "run_options.hpp"

namespace kaz_tool {

int run_help(const std::string& plugin, const kaz_host::SandboxSettings& sandbox);

struct SolveOptions {
    std::optional<std::string> challenge_file;
    std::optional<std::string> seed;  // with track, instead of challenge_file
    std::optional<std::string> track;
    ChallengeFormat format = ChallengeFormat::detect;  // of challenge_file
    RunOptions run;
};
// Exit codes of `kaz solve`.
namespace solve_exit {
inline constexpr int solved = 0;          // solved or no_solution
inline constexpr int plugin_error = 1;    // an error value, or a selection that is invalid
inline constexpr int bad_input = 2;
inline constexpr int out_of_fuel = 3;
inline constexpr int crashed = 4;
inline constexpr int timeout = 5;
inline constexpr int out_of_memory = 6;
inline constexpr int sandbox_violation = 7;
inline constexpr int kaz_failed = 8;      // the result could not be written, or no process started
}  // namespace solve_exit
int run_solve(const SolveOptions& options);

struct GenerateOptions {
    std::string seed;
    std::string track;
    std::optional<std::string> output_file;  // stdout when absent
};
int run_generate(const GenerateOptions& options);

struct EvaluateOptions {
    std::string challenge_file;
    std::optional<std::string> solution;  // exactly one of solution and items
    std::optional<std::string> items;
};
int run_evaluate(const EvaluateOptions& options);

}  // namespace kaz_tool
