#pragma once
// `kaz solve`: one challenge solved with the plug-in in a child process, one JSON line.
#include <optional>
#include <string>

#include "command.hpp"
#include "inputs.hpp"
#include "run_options.hpp"

namespace CLI {
class App;
}  // namespace CLI

namespace kaz_tool {

// Exit codes of `kaz solve`.
namespace solve_exit {
inline constexpr int solved = 0;          // solved or no_solution
inline constexpr int plugin_error = 1;    // an error value, or a selection that is invalid
inline constexpr int bad_input = 2;
inline constexpr int out_of_fuel = 3;
inline constexpr int crashed = 4;
inline constexpr int timeout = 5;
inline constexpr int out_of_memory = 6;
inline constexpr int sandbox_violation = 7;
inline constexpr int kaz_failed = 8;      // the result could not be written, or no process started
}  // namespace solve_exit

class SolveCommand : public Command {
public:
    explicit SolveCommand(CLI::App& command);
    // One of solve_exit's codes for the outcome.
    int run() override;
    // 1 means the plug-in's error here.
    int failure_exit_code() const override { return solve_exit::kaz_failed; }

private:
    std::optional<std::string> challenge_file_;
    std::optional<std::string> seed_;  // with track_, instead of challenge_file_
    std::optional<std::string> track_;
    ChallengeFormat format_ = ChallengeFormat::detect;  // of challenge_file_
    RunOptions run_;
};

}  // namespace kaz_tool
