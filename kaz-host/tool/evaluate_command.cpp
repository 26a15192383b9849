/*
 * Reads a challenge file and a selection, has the challenge value that selection, and prints the
 * verdict as one JSON object on standard output. The constructor binds the options to the fields,
 * so run() depends on the parser having filled them. An invalid selection is a normal result with
 * exit status 0; unreadable input leaves run() as a UsageError.
 */
#include "evaluate_command.hpp"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "inputs.hpp"
#include "output.hpp"
#include "run_options.hpp"
#include "kaz_host/report.hpp"

namespace kaz_tool {
namespace {

namespace knapsack = kaz_challenges::knapsack;

constexpr const char* evaluate_footer = R"(
Prints {"valid": true, "value": V} or {"valid": false, "error": "<evaluator's message>"}. The
total weight is summed without wrapping; the value in wrapping 32-bit arithmetic, and when a
selection of the challenge can be worth more than 2147483647 the record also holds
"value_may_wrap": true and a warning goes to stderr.
Exit status: 0 either way, 1 when the result cannot be written, 2 when the input cannot be
read.)";

}  // namespace

EvaluateCommand::EvaluateCommand(CLI::App& command) {
    command.footer(evaluate_footer);
    command
        .add_option("--challenge", challenge_file_,
                    "Challenge file: a JSON challenge or a QKP instance, plain or "
                    "gzip-compressed, told apart as by kaz solve --format detect")
        ->type_name("FILE")
        ->required();
    CLI::Option* solution =
        add_text_option(command, "--solution", solution_, "The selection in the Solution text form")
            ->type_name("TEXT");
    CLI::Option* items =
        add_text_option(command, "--items", items_,
                        "The selection as item indices, e.g. 1,2,3 ('' for none)")
            ->type_name("LIST");
    // The parser refuses both options at once; run() refuses the case where neither is given.
    solution->excludes(items);
}

int EvaluateCommand::run() {
    // An empty --items still sets its optional, so '' passes here and becomes the empty selection.
    if (!solution_ && !items_)
        throw UsageError("give the selection: --solution TEXT or --items 1,2,3");
    knapsack::Challenge challenge = read_challenge(challenge_file_, ChallengeFormat::detect);
    knapsack::Solution solution =
        solution_ ? parse_solution(*solution_) : knapsack::Solution{parse_items(*items_)};
    knapsack::Evaluation evaluation = challenge.evaluate_total_value(solution);
    nlohmann::ordered_json result;
    // The record holds either a value or an error, chosen by whether the evaluation has a value.
    result["valid"] = evaluation.value.has_value();
    if (evaluation.value)
        result["value"] = *evaluation.value;
    else
        result["error"] = evaluation.error;
    // This depends on the challenge alone, so the record of an invalid selection is marked and
    // warned about too.
    if (challenge.value_may_wrap()) {
        print_error(kaz_host::value_may_wrap_warning);
        result = kaz_host::mark_value_may_wrap(result);
    }
    write_stdout(result.dump() + '\n');
    return 0;
}

}  // namespace kaz_tool
