/*
 * Runs the plug-in's help through kaz_host::run_help, then passes on the captured text and errors
 * and turns the outcome into an exit status. Output captured before a failure is still printed.
 */
#include "help_command.hpp"

#include <unistd.h>

#include <cstdint>

#include <CLI/CLI.hpp>

#include "output.hpp"
#include "run_options.hpp"
#include "kaz_host/runner.hpp"

namespace kaz_tool {

HelpCommand::HelpCommand(CLI::App& command) {
    command.footer(R"(
Runs the plug-in's help() in a confined child process and prints what it writes.
Exit status: 0 when its help returned; 1 when it did not (it crashed, ran out of fuel or was
stopped by the sandbox) or its text cannot be written; 2 for bad usage or a plug-in that
cannot be loaded.)");
    add_plugin_option(command, plugin_);
    add_sandbox_option(command, sandbox_);
}

int HelpCommand::run() {
    // help is metered too; it must not run out of the small load-time budget.
    kaz_host::HelpOutcome help = kaz_host::run_help(plugin_, default_fuel, sandbox_);
    write_output(STDERR_FILENO, help.errors, "the plug-in's standard error");
    write_stdout(help.text);
    auto cut = [](const char* what, std::size_t kept, std::uint64_t bytes) {
        // The captured text may be shorter than what was written: 100 bytes kept of 250 gives a
        // note, 100 of 100 gives none.
        if (bytes > kept)
            print_error("the plug-in wrote " + std::to_string(bytes) + " bytes to " + what +
                        "; only the first " + std::to_string(kept) + " are shown");
    };
    cut("standard error", help.errors.size(), help.error_bytes);
    cut("standard output", help.text.size(), help.text_bytes);
    // The failure is looked at last, so its message follows whatever the plug-in managed to write.
    if (!help.failure) return 0;
    print_error("the plug-in's " + *help.failure);
    return 1;
}

}  // namespace kaz_tool
