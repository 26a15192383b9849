#pragma once
// `kaz report`: result files turned into one self-contained HTML page.
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace kaz_tool {

class ReportCommand {
public:
    // Adds the `report` subcommand to `app`.
    explicit ReportCommand(CLI::App& app);
    bool selected() const;
    // 0 when the page was written. Unreadable input throws UsageError, an unwritable page
    // OutputError.
    int run();

private:
    CLI::App* command_ = nullptr;
    CLI::Option* output_ = nullptr;
    std::vector<std::string> files_;
    std::string output_file_;
};

}  // namespace kaz_tool
