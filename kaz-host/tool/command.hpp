#pragma once
// What every `kaz` subcommand is: it declares its options, footer included, on the CLI11
// subcommand it is built with, and runs once the command line is parsed. main() lists the
// subcommands and turns what they throw into messages and exit codes.

namespace kaz_tool {

class Command {
public:
    virtual ~Command() = default;
    // The exit code. Bad input throws UsageError, a result that cannot be written OutputError.
    virtual int run() = 0;
    // The exit code when kaz itself fails (a result that cannot be written, no memory left),
    // for a command whose 1 means something else.
    virtual int failure_exit_code() const { return 1; }
};

}  // namespace kaz_tool
