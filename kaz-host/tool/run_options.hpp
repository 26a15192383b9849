#pragma once
// The options of a metered run, shared by every command that solves: parsed in one place and
// turned into a SolveRequest in one place. Also how every integer option, and every text
// option that may be left out, is declared.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inputs.hpp"

#include "kaz_challenges/knapsack.hpp"
#include "kaz_host/runner.hpp"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace kaz_tool {

// Enough for any instance of the benchmark tracks; the plug-in's own load-time value of
// 10000 would stop a real solve at once.
inline constexpr std::int64_t default_fuel = 1'000'000'000'000;

struct RunOptions {
    std::string plugin;
    std::vector<std::string> plugins;  // with many_plugins: every --plugin, plugin the first
    std::optional<std::string> hyperparameters;  // absent is not the same as ""
    std::int64_t fuel = default_fuel;
    std::optional<double> timeout_seconds;
    std::optional<std::uint64_t> memory_limit_bytes;
    kaz_host::SandboxSettings sandbox;

    kaz_host::SolveSettings settings() const;
    // Valid while `challenge` lives.
    kaz_host::SolveRequest request(const kaz_challenges::knapsack::Challenge& challenge) const;
};

// An option holding one integer of `range`, read by parse_integer and handed to `store`.
CLI::Option* add_integer_option(CLI::App& command, const std::string& name, IntegerRange range,
                                std::function<void(std::uint64_t)> store,
                                const std::string& description);

// An option whose text is kept only when given: left out is not the same as "".
CLI::Option* add_text_option(CLI::App& command, const std::string& name,
                             std::optional<std::string>& text, const std::string& description);

// Each worker of a batch holds a file descriptor in kaz; beyond the CPUs more only wait.
inline constexpr std::uint64_t max_jobs = 1024;
// -j,--jobs: solves at a time, from 1 to max_jobs; sets `jobs` to the CPUs here until given.
void add_jobs_option(CLI::App& command, unsigned& jobs);
// `jobs`, or fewer when the open-file or process limits allow fewer workers, each job running
// `processes_per_job` processes at once; said in a note on stderr from `command`
// ("kaz bench: --jobs 40 lowered to 4: ...").
unsigned jobs_the_limits_allow(std::string_view command, unsigned jobs,
                               unsigned processes_per_job);

// --no-progress, for the commands that run a batch: sets `progress` to false.
void add_no_progress_option(CLI::App& command, bool& progress);

// --plugin alone (for `kaz help`).
void add_plugin_option(CLI::App& command, std::string& plugin);
// --no-sandbox, which every command that loads a plug-in takes.
void add_sandbox_option(CLI::App& command, kaz_host::SandboxSettings& sandbox);
// --plugin given once or more (for `kaz bench` and `kaz verify`), the default plug-in when
// never given; `description` says what the command does with them.
void add_plugins_option(CLI::App& command, std::vector<std::string>& plugins,
                        const std::string& description);
// --plugin (given more than once with many_plugins), --no-sandbox, --hyperparameters, --fuel,
// --timeout and --memory-limit.
void add_run_options(CLI::App& command, RunOptions& options, bool many_plugins = false);

}  // namespace kaz_tool
