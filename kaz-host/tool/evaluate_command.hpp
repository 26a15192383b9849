#pragma once
// `kaz evaluate`: a selection checked against a challenge and valued.
#include <optional>
#include <string>

#include "command.hpp"

namespace CLI {
class App;
}  // namespace CLI

namespace kaz_tool {

class EvaluateCommand : public Command {
public:
    explicit EvaluateCommand(CLI::App& command);
    // 0 whether or not the selection is valid.
    int run() override;

private:
    std::string challenge_file_;
    std::optional<std::string> solution_;  // exactly one of solution_ and items_
    std::optional<std::string> items_;
};

}  // namespace kaz_tool
