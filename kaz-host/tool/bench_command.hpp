#pragma once
// `kaz bench`: many solves in worker processes, several at a time, one JSON line each.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command.hpp"
#include "run_options.hpp"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace kaz_tool {

struct BenchOptions {
    // Generated instances: --track with --seeds and --first-seed.
    std::string track;
    std::uint64_t seeds = 0;
    std::string first_seed = std::string(64, '0');
    // Or literature instances: every file of a folder, with best-known tables.
    std::string instances_dir;
    std::vector<std::string> best_known;

    unsigned jobs = 1;  // the CPUs here unless given
    std::string shard = "0/1";
    std::optional<std::string> indices;   // only these of the shard
    std::optional<std::string> out_file;  // stdout when absent
    bool overwrite = false;               // --out may replace an existing file
    bool resume = false;                  // --out's lines of this run are kept
    std::optional<std::string> summary_json;
    bool progress = true;  // shown on standard error while it runs
    RunOptions run;
};

class BenchCommand : public Command {
public:
    explicit BenchCommand(CLI::App& command);
    // 0 when every line was written, 130 when stopped by SIGINT or SIGTERM.
    int run() override;

private:
    CLI::Option* instances_ = nullptr;
    BenchOptions options_;
};

}  // namespace kaz_tool
