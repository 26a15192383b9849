#pragma once
// `kaz report`: result files turned into one self-contained HTML page.
#include <optional>
#include <string>
#include <vector>

#include "command.hpp"

namespace CLI {
class App;
}  // namespace CLI

namespace kaz_tool {

class ReportCommand : public Command {
public:
    explicit ReportCommand(CLI::App& command);
    // 0 when the page was written.
    int run() override;

private:
    std::vector<std::string> files_;
    std::optional<std::string> output_file_;  // stdout when absent
    std::optional<std::string> csv_file_;
    std::optional<std::string> title_;
};

}  // namespace kaz_tool
