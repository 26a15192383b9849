#pragma once
// How `kaz` ends when parsing its command line stops early: --help prints the help, --version
// the version; anything else is one line on stderr saying what was wrong and which --help to
// read.

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace kaz_tool {

// The exit code: 0 after --help, print_version's after --version, 2 for a usage error.
int exit_after_parse(const CLI::App& app, const CLI::ParseError& stop);

}  // namespace kaz_tool
