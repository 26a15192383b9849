/*
 * Turns the command line of one solve into a challenge, a run in a child process and one JSON
 * line. The constructor binds the options to the members, and parsing fills them before run() is
 * called. run() reads or generates the challenge, joins it with the run options into a request,
 * and makes a report from the outcome. The exit code comes from outcome and report together, and
 * the report then gains the fields saying what was solved. Warnings go to standard error, so
 * standard output holds the JSON line alone.
 */
#include "solve_command.hpp"

#include <map>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "output.hpp"
#include "kaz_host/report.hpp"
#include "kaz_host/runner.hpp"

namespace kaz_tool {
namespace {

namespace knapsack = kaz_challenges::knapsack;

// Shown to users as the help footer. Its exit statuses repeat solve_exit and the switch in
// solve_exit_code, so a change to one must be made in the others.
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

// The outcome alone is not enough: a plug-in can end with status solved and still have reported a
// selection that is invalid, which the report shows. That case exits with 1, like an error the
// plug-in returned itself.
int solve_exit_code(const kaz_host::SolveOutcome& outcome, const nlohmann::ordered_json& report) {
    using kaz_host::SolveStatus;
    switch (outcome.status) {
        case SolveStatus::solved:
            return kaz_host::reported_invalid_solution(outcome, report) ? solve_exit::plugin_error
                                                                        : solve_exit::solved;
        // Shares 0 with solved, so a script that must tell the two apart has to read the report's
        // status.
        case SolveStatus::no_solution: return solve_exit::solved;
        case SolveStatus::error: return solve_exit::plugin_error;
        case SolveStatus::out_of_fuel: return solve_exit::out_of_fuel;
        case SolveStatus::crashed: return solve_exit::crashed;
        case SolveStatus::timeout: return solve_exit::timeout;
        case SolveStatus::out_of_memory: return solve_exit::out_of_memory;
        case SolveStatus::sandbox_violation: return solve_exit::sandbox_violation;
    }
    // Reached only by a value that is none of the cases above. With no default in the switch,
    // compilers can warn when a new status has no code.
    return solve_exit::crashed;
}

}  // namespace

// The --format callback keeps this object's address, so the object must stay where it is until
// parsing is over.
SolveCommand::SolveCommand(CLI::App& command) {
    command.footer(solve_footer);
    CLI::Option* challenge =
        add_text_option(command, "--challenge", challenge_file_,
                        "Challenge file to solve: a JSON challenge or a QKP instance, plain or "
                        "gzip-compressed")
            ->type_name("FILE");
    // The callback runs while the command line is parsed, so a bad name is refused before any
    // challenge is read. The default_str text is only for the help: the default in force is
    // format_'s initializer, and the two must be kept the same.
    command
        .add_option_function<std::string>(
            "--format",
            [this](const std::string& name) {
                const std::map<std::string, ChallengeFormat> formats{
                    {"detect", ChallengeFormat::detect},
                    {"json", ChallengeFormat::json},
                    {"qkp", ChallengeFormat::qkp}};
                // The match is exact, case included: "json" is found, "JSON" is refused.
                auto format = formats.find(name);
                if (format == formats.end())
                    throw CLI::ValidationError("--format", "give detect, json or qkp, not '" +
                                                               name + "'");
                format_ = format->second;
            },
            "Format of --challenge: json, qkp (the standard QKP benchmark layout), "
            "or detect: json when the first non-blank character is '{', else qkp")
        ->type_name("detect|json|qkp")
        ->default_str("detect")
        ->needs(challenge);
    CLI::Option* seed =
        add_text_option(command, "--seed", seed_,
                        "Generate the challenge from this seed: 64 hex digits")
            ->type_name("HEX64");
    CLI::Option* track =
        add_text_option(command, "--track", track_,
                        "Track of the generated challenge, e.g. num_items=200,density=25")
            ->type_name("T");
    add_run_options(command, run_);
    // A file and a generated challenge cannot be mixed. Nothing here demands that one of them be
    // given, so run() checks for that.
    challenge->excludes(seed)->excludes(track);
    // needs() works in one direction, hence both calls. Because of them run() may read *track_
    // once it has seen that seed_ is set.
    seed->needs(track);
    track->needs(seed);
}

int SolveCommand::run() {
    // Filled by whichever branch makes the challenge and kept until there is a report to merge it
    // into.
    nlohmann::ordered_json source;
    knapsack::Challenge challenge;
    if (challenge_file_) {
        // One reading makes both, so the digest is of the very bytes solved.
        kaz_host::ChallengeFile file = read_digested_challenge(*challenge_file_, format_);
        challenge = std::move(file.challenge);
        source["challenge_file"] = *challenge_file_;
        source["challenge_sha256"] = std::move(file.sha256);
    } else if (seed_) {
        knapsack::Seed seed = parse_seed(*seed_);
        knapsack::Track track = parse_track(*track_);
        challenge = generate_challenge(seed, track);
        // Written from the parsed values, not copied from the command line, so the report names
        // what was really generated.
        source["seed"] = knapsack::seed_to_hex(seed);
        source["track"] = knapsack::track_to_text(track);
    } else {
        throw UsageError("give the challenge: --challenge FILE, or --seed HEX64 with --track T");
    }
    kaz_host::SolveRequest request = run_.request(challenge);
    kaz_host::SolveOutcome outcome = kaz_host::run_solve(request);
    nlohmann::ordered_json report = kaz_host::solve_report(request, outcome);
    int code = solve_exit_code(outcome, report);
    // New keys go after the report's own, as ordered_json keeps the order of insertion.
    report.update(source);
    // The code is already settled, so this adds a warning and a mark but never changes the exit
    // status: a valid solution still gives 0.
    if (challenge.value_may_wrap()) {
        print_error(kaz_host::value_may_wrap_warning);
        report = kaz_host::mark_value_may_wrap(report);
    }
    // Written before the code is returned, so a write that throws cannot end as a solved run.
    write_stdout(kaz_host::report_line(report));
    return code;
}

}  // namespace kaz_tool
