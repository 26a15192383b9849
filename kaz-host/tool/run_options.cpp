/*
 * Declares the command-line options for solving and packs their values into the settings of a
 * solve. Each add_ function sets or keeps a default and registers a callback or variable that
 * CLI11 fills while parsing, so the values are final only after the parse. The targets are held by
 * reference and must stay in place until then. Integers go through one text parser, whose errors
 * are turned into CLI11's own.
 */
#include "run_options.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>

#include "kaz_host/batch.hpp"
#include "kaz_host/plugin.hpp"
#include "output.hpp"

namespace kaz_tool {

// The values are matched by position, so their order must follow the fields of SolveSettings. Only
// `plugin` is read: with many plug-ins the options fill `plugins`, and the caller has to put the
// one to run into `plugin`.
kaz_host::SolveSettings RunOptions::settings() const {
    return kaz_host::SolveSettings{plugin,          hyperparameters,    fuel,
                                   timeout_seconds, memory_limit_bytes, sandbox};
}

kaz_host::SolveRequest RunOptions::request(
    const kaz_challenges::knapsack::Challenge& challenge) const {
    return kaz_host::SolveRequest(settings(), challenge);
}

// For a name without a comma rfind gives npos, and npos + 1 wraps to 0, so "--fuel" is shown
// whole.
CLI::Option* add_integer_option(CLI::App& command, const std::string& name, IntegerRange range,
                                std::function<void(std::uint64_t)> store,
                                const std::string& description) {
    // Registered as text: CLI11's own integer reading takes 010 as octal and 0x10 as hex.
    std::string shown = name.substr(name.rfind(',') + 1);  // "--jobs" of "-j,--jobs"
    return command
        .add_option_function<std::string>(
            name,
            [shown, range, store = std::move(store)](const std::string& text) {
                // CLI11 reports its own error types as usage errors of the command line, so the
                // parser's exception is rethrown as one of them with the same text.
                try {
                    store(parse_integer(shown, text, range));
                } catch (const UsageError& e) {
                    throw CLI::ValidationError(e.what());
                }
            },
            description)
        ->type_name("N");
}

// The callback runs only when the option is given, so `text` otherwise keeps the value it had,
// normally none.
CLI::Option* add_text_option(CLI::App& command, const std::string& name,
                             std::optional<std::string>& text, const std::string& description) {
    return command.add_option_function<std::string>(
        name, [&text](const std::string& given) { text = given; }, description);
}

// The default is stored before the option is registered, and default_str only shows it in the
// help. The cast loses nothing, as the range ends at max_jobs (1024).
void add_jobs_option(CLI::App& command, unsigned& jobs) {
    jobs = kaz_host::available_cpus();
    add_integer_option(
        command, "-j,--jobs", IntegerRange{1, max_jobs},
        [&jobs](std::uint64_t given) { jobs = static_cast<unsigned>(given); },
        "Solves at a time, at most " + std::to_string(max_jobs) + " (default: the CPUs here)")
        ->type_name("J")
        ->default_str(std::to_string(jobs));
}

unsigned jobs_the_limits_allow(std::string_view command, unsigned jobs,
                               unsigned processes_per_job) {
    kaz_host::JobsAllowed allowed = kaz_host::jobs_within_limits(jobs, processes_per_job);
    // Without a lowering nothing is written: 40 jobs with 64 allowed stay 40, while 40 with 4
    // allowed give the note and 4. The note goes to standard error, apart from what the command
    // writes to standard output.
    if (allowed.jobs >= jobs) return jobs;
    write_output(STDERR_FILENO,
                 "kaz " + std::string(command) + ": --jobs " + std::to_string(jobs) +
                     " lowered to " + std::to_string(allowed.jobs) + ": " + allowed.why +
                     " worker processes\n",
                 "a note");
    return allowed.jobs;
}

// The flag can only switch progress off; the caller sets the starting value.
void add_no_progress_option(CLI::App& command, bool& progress) {
    command.add_flag_callback(
        "--no-progress", [&progress] { progress = false; },
        "Show no progress on standard error while it runs (the summary is still written)");
}

// The default path has to be in `plugin` before capture_default_str, which copies the current
// value into the help text.
void add_plugin_option(CLI::App& command, std::string& plugin) {
    plugin = kaz_host::default_plugin_path().string();
    command.add_option("--plugin", plugin, "Solver plug-in to load")
        ->type_name("FILE")
        ->capture_default_str();
}

void add_sandbox_option(CLI::App& command, kaz_host::SandboxSettings& sandbox) {
    command.add_flag_callback(
        "--no-sandbox", [&sandbox] { sandbox.enabled = false; },
        "Run the plug-in unconfined. RISK: it then has all your rights and can read and change "
        "your files, use the network, run programs and signal your processes; only for "
        "plug-ins you trust. By default it runs in a sandbox: its own process group, no "
        "environment, no files but its own and the system libraries (read only), no network, "
        "and a filter that ends it at any system call a solve does not need");
}

void add_plugins_option(CLI::App& command, std::vector<std::string>& plugins,
                        const std::string& description) {
    plugins = {kaz_host::default_plugin_path().string()};
    // A vector option would otherwise take all the values that follow it. With allow_extra_args
    // off, each --plugin takes one file, and arguments after it are left for the command. Given
    // files replace the default instead of adding to it.
    command.add_option("--plugin", plugins, description)
        ->type_name("FILE")
        ->allow_extra_args(false)
        ->capture_default_str();
}

void add_run_options(CLI::App& command, RunOptions& options, bool many_plugins) {
    if (many_plugins)
        add_plugins_option(command, options.plugins,
                           "Solver plug-in to load; given more than once, every instance is "
                           "solved by each, and the summary compares them with the first");
    else
        add_plugin_option(command, options.plugin);
    add_sandbox_option(command, options.sandbox);
    add_text_option(
        command, "--hyperparameters", options.hyperparameters,
        "Hyperparameter text handed to the plug-in (a JSON object); left out, no text is "
        "handed over, which is not the same as an empty text (give that as a separate '')");
    // The upper bound INT64_MAX keeps the cast to the signed fuel field from changing the value.
    add_integer_option(
        command, "--fuel", IntegerRange{0, INT64_MAX},
        [&options](std::uint64_t fuel) { options.fuel = static_cast<std::int64_t>(fuel); },
        "Fuel budget written into __fuel_remaining before the call (a solve of 200 items uses "
        "about 2e7, of 1000 items about 4e8)")
        ->default_str(std::to_string(options.fuel));
    command
        .add_option_function<double>(
            "--timeout",
            [&options](double seconds) {
                // Written as a negated "in range" test so that NaN, for which both comparisons are
                // false, is refused along with 0 and negative numbers.
                if (!(seconds > 0 && seconds <= kaz_host::max_timeout_seconds))
                    throw CLI::ValidationError("--timeout",
                                               "give a number of seconds above 0, at most 1e9");
                options.timeout_seconds = seconds;
            },
            "Kill the plug-in process when it runs longer than this from the hand-over of the "
            "instance (status timeout)")
        ->type_name("SECONDS");
    add_integer_option(
        command, "--memory-limit", IntegerRange{},
        [&options](std::uint64_t bytes) { options.memory_limit_bytes = bytes; },
        "Refuse the plug-in any allocation that would take what the host allocator holds for "
        "it past this many bytes (status out_of_memory), such as 268435456 for 256 MiB; its "
        "process may map this much and 16 MiB more in all")
        ->type_name("BYTES");
}

}  // namespace kaz_tool
