#pragma once
// The subcommands of `kaz`. Each returns the process exit code; bad input throws UsageError.
#include <cstdint>
#include <optional>
#include <string>

namespace kaz_tool {

// Enough for any instance of the benchmark tracks; the plug-in's own load-time value of
// 10000 would stop a real solve at once.
inline constexpr std::int64_t default_fuel = 1'000'000'000'000;

int run_help(const std::string& plugin);

struct SolveOptions {
    std::optional<std::string> challenge_file;
    std::optional<std::string> seed;  // with track, instead of challenge_file
    std::optional<std::string> track;
    std::optional<std::string> hyperparameters;  // absent is not the same as ""
    std::string plugin;
    std::int64_t fuel = default_fuel;
    std::optional<double> timeout_seconds;
    std::optional<std::uint64_t> memory_limit_bytes;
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
