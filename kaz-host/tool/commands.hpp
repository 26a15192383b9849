#pragma once
// The subcommands of `kaz`. Each returns the process exit code; bad input throws UsageError.
#include <cstdint>
#include <optional>
#include <string>

#include "inputs.hpp"
#include "run_options.hpp"

namespace kaz_tool {

int run_help(const std::string& plugin);

struct SolveOptions {
    std::optional<std::string> challenge_file;
    std::optional<std::string> seed;  // with track, instead of challenge_file
    std::optional<std::string> track;
    ChallengeFormat format = ChallengeFormat::detect;  // of challenge_file
    RunOptions run;
};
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
