#include "run_options.hpp"

#include <charconv>

#include <CLI/CLI.hpp>

#include "kaz_host/plugin.hpp"

namespace kaz_tool {

kaz_host::SolveRequest RunOptions::request(
    const kaz_challenges::knapsack::Challenge& challenge) const {
    return kaz_host::SolveRequest{plugin, challenge,          hyperparameters,
                                  fuel,   timeout_seconds, memory_limit_bytes};
}

void add_plugin_option(CLI::App& command, std::string& plugin) {
    plugin = kaz_host::default_plugin_path().string();
    command.add_option("--plugin", plugin, "Solver plug-in to load")
        ->type_name("FILE")
        ->capture_default_str();
}

void add_run_options(CLI::App& command, RunOptions& options) {
    add_plugin_option(command, options.plugin);
    command.add_option_function<std::string>(
        "--hyperparameters",
        [&options](const std::string& text) { options.hyperparameters = text; },
        "Hyperparameter text handed to the plug-in (a JSON object); left out, no text is "
        "handed over, which is not the same as an empty text (give that as a separate '')");
    command
        .add_option("--fuel", options.fuel,
                    "Fuel budget written into __fuel_remaining before the call (a solve of "
                    "200 items uses about 2e7, of 1000 items about 4e8)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    command
        .add_option_function<double>(
            "--timeout",
            [&options](double seconds) {
                if (!(seconds > 0 && seconds <= kaz_host::max_timeout_seconds))
                    throw CLI::ValidationError("--timeout",
                                               "give a number of seconds above 0, at most 1e9");
                options.timeout_seconds = seconds;
            },
            "Kill the solve process when it runs longer than this (status timeout)")
        ->type_name("SECONDS");
    command
        .add_option_function<std::string>(
            "--memory-limit",
            [&options](const std::string& text) {
                std::uint64_t bytes = 0;
                auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
                if (ec != std::errc() || text.empty() || end != text.data() + text.size())
                    throw CLI::ValidationError("--memory-limit",
                                               "give a whole number of bytes below 2^64, "
                                               "such as 268435456 for 256 MiB");
                options.memory_limit_bytes = bytes;
            },
            "Refuse the plug-in any allocation that would take what the host allocator holds "
            "for it past this many bytes (status out_of_memory)")
        ->type_name("BYTES");
}

}  // namespace kaz_tool
