/*
 * Carries out the help, solve, generate and evaluate subcommands from options that are already
 * parsed. Each one obtains its input, hands the work to kaz_host or the knapsack code, writes the
 * result and returns the exit code. Solving and evaluating write one JSON line to standard output,
 * with any wrap warning printed separately. Failures to open or write a challenge file are turned
 * into UsageError or OutputError here.
 */
#include "commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "inputs.hpp"
#include "output.hpp"
#include "kaz_host/plugin.hpp"
#include "kaz_host/report.hpp"
#include "kaz_host/runner.hpp"

namespace kaz_tool {

namespace knapsack = kaz_challenges::knapsack;

int run_help(const std::string& plugin_path, const kaz_host::SandboxSettings& sandbox) {
    // help is metered too; it must not run out of the small load-time budget.
    kaz_host::HelpOutcome help = kaz_host::run_help(plugin_path, default_fuel, sandbox);
    // What the plug-in wrote is passed on before its failure is looked at, so a failing plug-in's
    // own messages still appear.
    write_output(STDERR_FILENO, help.errors, "the plug-in's standard error");
    write_stdout(help.text);
    auto cut = [](const char* what, std::size_t kept, std::uint64_t bytes) {
        // The byte count covers all that was written, the kept size only what was stored: 10 bytes
        // written with 4 kept gives a notice, equal numbers give none.
        if (bytes > kept)
            print_error("the plug-in wrote " + std::to_string(bytes) + " bytes to " + what +
                        "; only the first " + std::to_string(kept) + " are shown");
    };
    cut("standard error", help.errors.size(), help.error_bytes);
    cut("standard output", help.text.size(), help.text_bytes);
    if (!help.failure) return 0;
    print_error("the plug-in's " + *help.failure);
    return 1;
}

int solve_exit_code(const kaz_host::SolveOutcome& outcome, const nlohmann::ordered_json& report) {
    using kaz_host::SolveStatus;
    // There is no default label, so a compiler can warn when a new status is not handled; the
    // return after the switch covers values outside the enumerators.
    switch (outcome.status) {
        case SolveStatus::solved:
            // A solved status alone is not enough for exit code 0: the report may show that the
            // selection is invalid, which counts as a plug-in error.
            return kaz_host::reported_invalid_solution(outcome, report) ? solve_exit::plugin_error
                                                                        : solve_exit::solved;
        case SolveStatus::no_solution: return solve_exit::solved;
        case SolveStatus::error: return solve_exit::plugin_error;
        case SolveStatus::out_of_fuel: return solve_exit::out_of_fuel;
        case SolveStatus::crashed: return solve_exit::crashed;
        case SolveStatus::timeout: return solve_exit::timeout;
        case SolveStatus::out_of_memory: return solve_exit::out_of_memory;
        case SolveStatus::sandbox_violation: return solve_exit::sandbox_violation;
    }
    return solve_exit::crashed;
}

int run_solve(const SolveOptions& options) {
    nlohmann::ordered_json source;
    knapsack::Challenge challenge;
    if (options.challenge_file) {
        // The digest takes as long as the reading: on a thread of its own, it costs no time.
        std::future<std::string> digest =
            std::async(std::launch::async, challenge_file_sha256, *options.challenge_file);
        challenge = read_challenge(*options.challenge_file, options.format);
        source["challenge_file"] = *options.challenge_file;
        // Waits for the digest thread and rethrows here whatever it threw. If read_challenge
        // throws first, the future's destructor still waits for the thread to end.
        source["challenge_sha256"] = digest.get();
    } else {
        // Without a challenge file, both seed and track must be set; they are dereferenced
        // unchecked.
        knapsack::Seed seed = parse_seed(*options.seed);
        knapsack::Track track = parse_track(*options.track);
        challenge = knapsack::generate_instance(seed, track);
        source["seed"] = knapsack::seed_to_hex(seed);
        source["track"] = knapsack::track_to_text(track);
    }
    kaz_host::SolveRequest request = options.run.request(challenge);
    kaz_host::SolveOutcome outcome = kaz_host::run_solve(request);
    nlohmann::ordered_json report = kaz_host::solve_report(request, outcome);
    int code = solve_exit_code(outcome, report);
    // Comes after the exit code is settled. A source field replaces a report field of the same
    // name; new ones go to the end.
    report.update(source);
    if (challenge.value_may_wrap()) {
        print_error(kaz_host::value_may_wrap_warning);
        report = kaz_host::mark_value_may_wrap(report);
    }
    write_stdout(kaz_host::report_line(report));
    return code;
}

int run_generate(const GenerateOptions& options) {
    knapsack::Seed seed = parse_seed(options.seed);
    knapsack::Track track = parse_track(options.track);
    // Parsing and generating come before the open below, whose O_TRUNC empties an existing file,
    // so a bad seed or track leaves that file as it was.
    const knapsack::Challenge challenge = knapsack::generate_instance(seed, track);
    if (!options.output_file) {
        try {
            knapsack::write_challenge_json(challenge, STDOUT_FILENO);
        } catch (const std::system_error& e) {
            throw OutputError("cannot write the challenge to standard output: " + e.code().message());
        }
        return 0;
    }
    const std::string& path = *options.output_file;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // A path that cannot be opened counts as bad input; an error after this point is an
    // OutputError.
    if (fd < 0) throw UsageError("cannot write " + path + ": " + std::strerror(errno));
    try {
        knapsack::write_challenge_json(challenge, fd);
    } catch (const std::system_error& e) {
        ::close(fd);
        // The message comes from the exception, not from errno, which the close above may have
        // changed.
        throw OutputError("cannot write " + path + ": " + e.code().message());
    }
    // Some file systems report a failed write only at close, so its result decides whether the
    // command succeeded.
    if (::close(fd) != 0) throw OutputError("cannot write " + path + ": " + std::strerror(errno));
    return 0;
}

int run_evaluate(const EvaluateOptions& options) {
    knapsack::Challenge challenge = read_challenge(options.challenge_file, ChallengeFormat::detect);
    // The solution text wins if both are given; without it, items must be set.
    knapsack::Solution solution = options.solution
                                      ? parse_solution(*options.solution)
                                      : knapsack::Solution{parse_items(*options.items)};
    knapsack::Evaluation evaluation = challenge.evaluate_total_value(solution);
    nlohmann::ordered_json result;
    // An invalid selection is a result, not a failure: the line carries valid as false with the
    // error, and the exit code is still 0.
    result["valid"] = evaluation.value.has_value();
    if (evaluation.value)
        result["value"] = *evaluation.value;
    else
        result["error"] = evaluation.error;
    if (challenge.value_may_wrap()) {
        print_error(kaz_host::value_may_wrap_warning);
        result = kaz_host::mark_value_may_wrap(result);
    }
    write_stdout(result.dump() + '\n');
    return 0;
}

}  // namespace kaz_tool
