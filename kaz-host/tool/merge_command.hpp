#pragma once
// `kaz merge`: the lines of one bench run from many files (shards, resumed runs), checked for
// completeness and written in index order as the whole run's.
#include <optional>
#include <string>
#include <vector>

#include "command.hpp"

namespace CLI {
class App;
}  // namespace CLI

namespace kaz_tool {

class MergeCommand : public Command {
public:
    explicit MergeCommand(CLI::App& command);
    // 0 when the lines are written (the run is whole, or --allow-incomplete), 1 when an index
    // is missing or doubled.
    int run() override;

private:
    std::vector<std::string> files_;
    std::optional<std::string> out_file_;
    bool overwrite_ = false;
    bool allow_incomplete_ = false;
    std::optional<std::string> summary_json_;
};

}  // namespace kaz_tool
