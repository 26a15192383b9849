// kaz: generate knapsack challenges, solve them with a plug-in, evaluate selections.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <new>
#include <iostream>

#include <CLI/CLI.hpp>

#include "bench_command.hpp"
#include "commands.hpp"
#include "inputs.hpp"
#include "output.hpp"
#include "parse_exit.hpp"
#include "report_command.hpp"
#include "verify_command.hpp"
#include "version.hpp"
#include "kaz_host/plugin.hpp"
#include "kaz_rt/panic.hpp"

namespace {

constexpr const char* solve_footer = R"(
Prints one JSON object on one line:
  status             solved | no_solution | error | out_of_fuel | timeout | out_of_memory |
                     crashed | sandbox_violation
  items              the reported item indices in the reported order, or null
  solution           the same selection in the Solution text form, or null
  value              its evaluated total value, or null when none or invalid
  value_may_wrap     true, and a warning on stderr, when a selection of the challenge can be
                     worth more than 2147483647: totals are summed modulo 2^32 as the solver
                     sums them, so the value may have wrapped; absent otherwise
  error              the plug-in's error message (its first 4 KiB), why the selection is
                     invalid, the refused allocation, the timeout, the system call the sandbox
                     blocked, or how the solve process died; null otherwise
  error_bytes        the length of the plug-in's error message, or null
  fuel_consumed      fuel used by the call; the whole budget when out_of_fuel; null if the
                     call did not return
  fuel_remaining     the budget less fuel_consumed
  runtime_signature  __runtime_signature after the call, or as printed when out_of_fuel: a
                     decimal string, since many JSON readers round 64-bit numbers
  memory             the plug-in's counters after the call {current, max, total}, or null
  plugin_stdout      what the plug-in wrote to standard output {bytes, text: the first 4 KiB},
                     or null; it never mixes with this output
  plugin_stderr      the same for its standard error (the first 64 KiB), where a panic's
                     report goes
  plugin             the plug-in's path
  plugin_sha256      SHA-256 of the plug-in file as loaded
  sandbox            the protections the plug-in ran under, [] with --no-sandbox:
                     process_group, closed_descriptors, empty_environment, rlimits,
                     network_namespace, no_new_privs, landlock_abi_N, seccomp (the last
                     blocks every system call a solve does not need)
  fuel, timeout_seconds, memory_limit_bytes, hyperparameters
                     the budget and limits of the run (null when not given)
  seed, track        what was solved, with --seed and --track; or
  challenge_file,    with --challenge: the file as given and the SHA-256 of its bytes
  challenge_sha256
The solve runs in a child process, so running out of fuel, time or memory, or crashing, is
reported, not fatal. `kaz verify` runs a result again and checks it agrees.
Exit status: 0 solved or no_solution, 1 the plug-in returned an error or an invalid
selection, 2 bad usage or input, 3 out_of_fuel, 4 crashed, 5 timeout, 6 out_of_memory,
7 sandbox_violation, 8 the result could not be written or the solve could not be started
or confined.)";

constexpr const char* evaluate_footer = R"(
Prints {"valid": true, "value": V} or {"valid": false, "error": "<evaluator's message>"}. The
total weight is summed without wrapping; the value in wrapping 32-bit arithmetic, and when a
selection of the challenge can be worth more than 2147483647 the record also holds
"value_may_wrap": true and a warning goes to stderr.
Exit status 0 either way, 2 when the input cannot be read.)";

std::optional<std::string> given(const CLI::Option* option, const std::string& value) {
    if (option->count() == 0) return std::nullopt;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("kaz: generate knapsack challenges, solve them with a plug-in, evaluate "
                 "selections");
    app.require_subcommand(1);
    kaz_tool::add_version_flag(app);

    std::string help_plugin;
    kaz_host::SandboxSettings help_sandbox;
    CLI::App* help = app.add_subcommand("help", "Print the plug-in's help text");
    kaz_tool::add_plugin_option(*help, help_plugin);
    kaz_tool::add_sandbox_option(*help, help_sandbox);

    kaz_tool::SolveOptions solve;
    std::string challenge_file, seed, track;
    CLI::App* solve_cmd =
        app.add_subcommand("solve", "Solve one challenge with the plug-in, in a child process");
    solve_cmd->footer(solve_footer);
    CLI::Option* challenge_opt =
        solve_cmd->add_option("--challenge", challenge_file,
                              "Challenge file to solve: a JSON challenge or a QKP instance")
            ->type_name("FILE");
    const std::map<std::string, kaz_tool::ChallengeFormat> formats{
        {"detect", kaz_tool::ChallengeFormat::detect},
        {"json", kaz_tool::ChallengeFormat::json},
        {"qkp", kaz_tool::ChallengeFormat::qkp}};
    solve_cmd
        ->add_option("--format", solve.format,
                     "Format of --challenge: json, qkp (the standard QKP benchmark layout), "
                     "or detect: json when the first non-blank character is '{', else qkp")
        ->transform(CLI::CheckedTransformer(formats))
        ->default_str("detect")
        ->needs(challenge_opt);
    CLI::Option* seed_opt = solve_cmd->add_option(
        "--seed", seed, "Generate the challenge from this seed: 64 hex digits")
        ->type_name("HEX64");
    CLI::Option* track_opt = solve_cmd->add_option(
        "--track", track, "Track of the generated challenge, e.g. num_items=200,density=25")
        ->type_name("T");
    kaz_tool::add_run_options(*solve_cmd, solve.run);
    challenge_opt->excludes(seed_opt)->excludes(track_opt);
    seed_opt->needs(track_opt);
    track_opt->needs(seed_opt);

    kaz_tool::GenerateOptions generate;
    std::string output_file;
    CLI::App* generate_cmd =
        app.add_subcommand("generate", "Write the challenge of a seed and a track as JSON");
    generate_cmd->footer("\nExit status: 0, or 2 for bad input (such as a density above 100).");
    generate_cmd->add_option("--seed", generate.seed, "Seed: 64 hex digits")
        ->type_name("HEX64")
        ->required();
    generate_cmd
        ->add_option("--track", generate.track,
                     "Track: num_items=N,density=D with D a percentage from 0 to 100")
        ->type_name("T")
        ->required();
    CLI::Option* output_opt =
        generate_cmd->add_option("-o,--output", output_file, "Write here instead of stdout")
            ->type_name("FILE");

    kaz_tool::EvaluateOptions evaluate;
    std::string evaluate_challenge, solution_text, items_text;
    CLI::App* evaluate_cmd =
        app.add_subcommand("evaluate", "Check a selection against a challenge and value it");
    evaluate_cmd->footer(evaluate_footer);
    evaluate_cmd->add_option("--challenge", evaluate.challenge_file, "Challenge JSON file")
        ->type_name("FILE")
        ->required();
    CLI::Option* solution_opt = evaluate_cmd->add_option(
        "--solution", solution_text, "The selection in the Solution text form")
        ->type_name("TEXT");
    CLI::Option* items_opt = evaluate_cmd->add_option(
        "--items", items_text, "The selection as item indices, e.g. 1,2,3 ('' for none)")
        ->type_name("LIST");
    solution_opt->excludes(items_opt);

    kaz_tool::BenchCommand bench(app);
    kaz_tool::VerifyCommand verify(app);
    kaz_tool::ReportCommand report(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return kaz_tool::exit_after_parse(app, e);
    }

    // When kaz itself fails; for solve, 1 means the plug-in's error.
    const int failed = *solve_cmd ? kaz_tool::solve_exit::kaz_failed : 1;
    try {
        if (*help) return kaz_tool::run_help(help_plugin, help_sandbox);
        if (*solve_cmd) {
            if (challenge_opt->count() == 0 && seed_opt->count() == 0)
                throw kaz_tool::UsageError(
                    "give the challenge: --challenge FILE, or --seed HEX64 with --track T");
            solve.challenge_file = given(challenge_opt, challenge_file);
            solve.seed = given(seed_opt, seed);
            solve.track = given(track_opt, track);
            return kaz_tool::run_solve(solve);
        }
        if (*generate_cmd) {
            generate.output_file = given(output_opt, output_file);
            return kaz_tool::run_generate(generate);
        }
        if (bench.selected()) return bench.run();
        if (verify.selected()) return verify.run();
        if (report.selected()) return report.run();
        if (solution_opt->count() == 0 && items_opt->count() == 0)
            throw kaz_tool::UsageError("give the selection: --solution TEXT or --items 1,2,3");
        evaluate.solution = given(solution_opt, solution_text);
        evaluate.items = given(items_opt, items_text);
        return kaz_tool::run_evaluate(evaluate);
    } catch (const kaz_tool::UsageError& e) {
        kaz_tool::print_error(e.what());
        return 2;
    } catch (const kaz_tool::OutputError& e) {
        kaz_tool::print_error(e.what());
        return failed;
    } catch (const kaz_host::LoadError& e) {
        kaz_tool::print_error(std::string(e.what()) + "; check --plugin");
        return 2;
    } catch (const kaz_rt::Panic& p) {
        // The panic's report is already on stderr.
        kaz_tool::print_error(std::string("stopped by a failed check: ") + p.message);
        return failed;
    } catch (const std::bad_alloc&) {
        kaz_tool::print_error("out of memory; an instance of n items needs about 4*n*n bytes, "
                              "so try fewer items");
        return failed;
    } catch (const std::exception& e) {
        kaz_tool::print_error(e.what());
        return failed;
    }
}
