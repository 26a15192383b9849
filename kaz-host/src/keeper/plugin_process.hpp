#pragma once
// A plug-in process: started by its keeper for one task (load the plug-in, run its help, or
// solve one instance), it confines itself before the plug-in's code runs, loads the plug-in
// from its sealed image, does the task, reports on plugin_fds::report and ends. A fresh one
// for every task: nothing the plug-in does on one instance can reach another.
//
// The keeper side: run_plugin_process starts one and watches it to its end, holding its
// deadline and its clock, with the listener of its system call filter; what the process
// reported is parsed, but taken on trust only for what the plug-in says of itself.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kaz_host/runner.hpp"
#include "kaz_plugin.h"
#include "process/child_process.hpp"
#include "process/confinement.hpp"
#include "process/frames.hpp"
#include "plugin_image.hpp"

namespace kaz_host::detail {

struct PluginTask {
    enum class Kind { load, help, solve };
    Kind kind = Kind::load;
    std::optional<std::uint64_t> memory_limit;
    std::int64_t fuel = 0;  // help and solve
    // Solve: the instance in the handed-over mapping, and the hyperparameter text.
    const KazChallenge* challenge = nullptr;
    std::optional<std::string> hyperparameters;
};

// How a plug-in process ends when help's output could not be written to its pipe.
constexpr int unwritten_help_exit_code = 1;

// What the plug-in process reported, frame by frame, in the one order it may.
struct RanReport {
    MeterReading before;
    MeterReading after;
    std::optional<std::string> error;
    std::uint64_t error_bytes = 0;  // the whole message's length
    std::optional<std::vector<std::uint64_t>> items;
};

struct OutOfMemoryReport {
    std::uint64_t size = 0;
    std::uint64_t align = 0;
    std::uint64_t held = 0;
    std::optional<std::uint64_t> limit;
    bool refused_by_limit = false;
};

struct PluginReport {
    // The confined frame, sent before any code of the plug-in ran, so its own.
    std::optional<std::vector<std::string>> protections;
    std::optional<std::string> sandbox_failed;
    bool loaded = false;
    std::optional<std::string> load_failed;
    std::optional<RanReport> ran;
    std::optional<OutOfMemoryReport> out_of_memory;
    // A frame out of order, malformed or too long: nothing after the confined frame counts.
    bool unreadable = false;
};

// How a plug-in process ended, as its keeper saw it.
struct PluginEnd {
    int wait_status = 0;
    PluginReport report;
    // The call the filter blocked, for which the keeper ended it.
    std::optional<BlockedCall> blocked;
    Captures captures;  // with killed_at_deadline
    // From the start (the hand-over) to its report of the call, or to its end.
    std::chrono::steady_clock::duration elapsed{};
};

// Starts a plug-in process for `task` and watches it until it has ended, killing it at
// `timeout_seconds` after its start, when it has reported the call, when its filter blocks a
// call, or when its report passes max_report_bytes. `captures` gives the limits of what of its
// output is kept.
PluginEnd run_plugin_process(const PluginTask& task, const PluginImage& image,
                             const Confinement& confinement,
                             std::optional<double> timeout_seconds, Captures captures);

}  // namespace kaz_host::detail
