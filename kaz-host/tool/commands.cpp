#include "commands.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "inputs.hpp"
#include "kaz_host/plugin.hpp"
#include "kaz_host/report.hpp"
#include "kaz_host/runner.hpp"

namespace kaz_tool {

namespace knapsack = kaz_challenges::knapsack;

int run_help(const std::string& plugin_path) {
    // help is metered too; it must not run out of the small load-time budget.
    std::optional<std::string> failure = kaz_host::run_help(plugin_path, default_fuel);
    if (!failure) return 0;
    std::cerr << "kaz: the plug-in's " << *failure << '\n';
    return 1;
}

int run_solve(const SolveOptions& options) {
    knapsack::Challenge challenge =
        options.challenge_file
            ? read_challenge(*options.challenge_file, options.format)
            : knapsack::generate_instance(parse_seed(*options.seed), parse_track(*options.track));
    kaz_host::SolveRequest request = options.run.request(challenge);
    kaz_host::SolveOutcome outcome = kaz_host::run_solve(request);
    std::cout << kaz_host::solve_report(request, outcome).dump() << '\n';
    return outcome.status == kaz_host::SolveStatus::crashed ? 1 : 0;
}

int run_generate(const GenerateOptions& options) {
    knapsack::Seed seed = parse_seed(options.seed);
    knapsack::Track track = parse_track(options.track);
    std::string text = knapsack::challenge_to_json(knapsack::generate_instance(seed, track)).dump();
    if (!options.output_file) {
        std::cout << text << '\n';
        return 0;
    }
    std::ofstream file(*options.output_file);
    if (file) file << text << '\n';
    if (!file.flush())
        throw UsageError("cannot write " + *options.output_file + ": " + std::strerror(errno));
    return 0;
}

int run_evaluate(const EvaluateOptions& options) {
    knapsack::Challenge challenge = read_challenge(options.challenge_file, ChallengeFormat::detect);
    knapsack::Solution solution = options.solution
                                      ? parse_solution(*options.solution)
                                      : knapsack::Solution{parse_items(*options.items)};
    knapsack::Evaluation evaluation = challenge.evaluate_total_value(solution);
    nlohmann::ordered_json result;
    result["valid"] = evaluation.value.has_value();
    if (evaluation.value)
        result["value"] = *evaluation.value;
    else
        result["error"] = evaluation.error;
    std::cout << result.dump() << '\n';
    return 0;
}

}  // namespace kaz_tool
