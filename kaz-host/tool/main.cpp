// kaz: generate knapsack challenges, solve them with a plug-in, evaluate selections.
#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "bench_command.hpp"
#include "command.hpp"
#include "evaluate_command.hpp"
#include "generate_command.hpp"
#include "help_command.hpp"
#include "merge_command.hpp"
#include "inputs.hpp"
#include "output.hpp"
#include "parse_exit.hpp"
#include "report_command.hpp"
#include "solve_command.hpp"
#include "verify_command.hpp"
#include "version.hpp"
#include "kaz_host/plugin.hpp"
#include "kaz_rt/panic.hpp"

namespace {

using kaz_tool::Command;

// Gives each command class a plain function of one type, so that the table below can hold a
// pointer to it.
template <typename T>
std::unique_ptr<Command> make(CLI::App& command) {
    return std::make_unique<T>(command);
}

// One row of the table that main() turns into parser subcommands; make builds the command and lets
// it declare its options.
struct Subcommand {
    const char* name;
    const char* description;
    std::unique_ptr<Command> (*make)(CLI::App& command);
};

// In the order `kaz --help` lists them.
constexpr Subcommand subcommands[] = {
    {"help", "Print the plug-in's help text", make<kaz_tool::HelpCommand>},
    {"solve", "Solve one challenge with the plug-in, in a child process",
     make<kaz_tool::SolveCommand>},
    {"generate", "Write the challenge of a seed and a track as JSON",
     make<kaz_tool::GenerateCommand>},
    {"evaluate", "Check a selection against a challenge and value it",
     make<kaz_tool::EvaluateCommand>},
    {"bench",
     "Solve many instances in worker processes, several at a time; one JSON line per instance",
     make<kaz_tool::BenchCommand>},
    {"merge", "Put the lines of one bench run from many files together, checked whole",
     make<kaz_tool::MergeCommand>},
    {"verify", "Solve the lines of result files again and check that they agree",
     make<kaz_tool::VerifyCommand>},
    {"report", "Turn result files into one HTML page of tables and charts",
     make<kaz_tool::ReportCommand>},
};

// The command's exit code, or what it threw told on stderr and turned into one.
int run(Command& command) {
    // The handlers go from specific to general. UsageError derives from std::exception, so with
    // the last handler placed first, bad input would lose its exit code 2.
    try {
        return command.run();
    } catch (const kaz_tool::UsageError& e) {
        kaz_tool::print_error(e.what());
        return 2;
    } catch (const kaz_tool::OutputError& e) {
        kaz_tool::print_error(e.what());
        // Failures other than bad input take their code from the command itself.
        return command.failure_exit_code();
    } catch (const kaz_host::LoadError& e) {
        kaz_tool::print_error(std::string(e.what()) + "; check --plugin");
        return 2;
    } catch (const kaz_rt::Panic& p) {
        // The panic's report is already on stderr.
        kaz_tool::print_error(std::string("stopped by a failed check: ") + p.message);
        return command.failure_exit_code();
    } catch (const std::bad_alloc&) {
        // For scale, 20000 items need about 4 * 20000 * 20000 = 1.6 billion bytes.
        kaz_tool::print_error("out of memory; an instance of n items needs about 4*n*n bytes, "
                              "so try fewer items");
        return command.failure_exit_code();
    } catch (const std::exception& e) {
        kaz_tool::print_error(e.what());
        return command.failure_exit_code();
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("kaz: generate knapsack challenges, solve them with a plug-in, evaluate "
                 "selections");
    app.require_subcommand(1);
    app.footer(R"(
Each subcommand takes --help, which also lists its exit statuses; 2 is always bad usage or
input. --version exits 1 when the default plug-in cannot be read.)");
    kaz_tool::add_version_flag(app);

    struct Declared {
        CLI::App* parsed_as;
        std::unique_ptr<Command> command;
    };
    // Every command is built before parsing, because its constructor declares the options the
    // parser must know. The options refer to fields of the command, so the commands must stay at
    // their addresses while the parser fills them; the unique_ptr keeps them in place as the
    // vector grows.
    std::vector<Declared> declared;
    for (const Subcommand& subcommand : subcommands) {
        CLI::App* parsed_as = app.add_subcommand(subcommand.name, subcommand.description);
        declared.push_back({parsed_as, subcommand.make(*parsed_as)});
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws a ParseError for a request such as --help, so arriving here is not
        // necessarily a failure; exit_after_parse settles the exit code.
        return kaz_tool::exit_after_parse(app, e);
    }
    // require_subcommand(1): exactly one of them was given.
    auto chosen = std::find_if(declared.begin(), declared.end(),
                               [](const Declared& d) { return d.parsed_as->parsed(); });
    // Options have their final values only now, after the parse, so the work is done here and not
    // in the constructors.
    return run(*chosen->command);
}
