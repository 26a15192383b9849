#pragma once
// `kaz generate`: the challenge of a seed and a track, as JSON.
#include <optional>
#include <string>

#include "command.hpp"

namespace CLI {
class App;
}  // namespace CLI

namespace kaz_tool {

class GenerateCommand : public Command {
public:
    explicit GenerateCommand(CLI::App& command);
    int run() override;

private:
    std::string seed_;
    std::string track_;
    std::optional<std::string> output_file_;  // stdout when absent
};

}  // namespace kaz_tool
