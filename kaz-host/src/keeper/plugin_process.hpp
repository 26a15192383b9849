#pragma once
// A plug-in process: started by its keeper for one task (load the plug-in, run its help, or
// solve one instance), it confines itself at once, makes room for an instance still to come,
// bounds its address space, loads the plug-in from its sealed image and waits for the
// hand-over; then it maps that instance into its room (or reads the one it inherited), does
// the task, reports on plugin_fds::report and ends. A
// fresh one for every task: nothing the plug-in does on one instance can reach another. A
// keeper of many instances starts the next process while one solves, so that only the
// hand-over and what follows it are on the way of the solves.
//
// The keeper side: PluginProcess starts one, hands the task over, starting its clock and its
// deadline, and watches it, with the listener of its system call filter, until it has said
// its last word or ended; what it reported is parsed, but taken on trust only for what the
// plug-in says of itself.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "handover.hpp"
#include "kaz_host/runner.hpp"
#include "plugin_image.hpp"
#include "process/child_process.hpp"
#include "process/confinement.hpp"
#include "process/frames.hpp"

namespace kaz_host::detail {

struct PluginTask {
    enum class Kind { load, help, solve };
    Kind kind = Kind::load;
    std::optional<std::uint64_t> memory_limit;
    std::int64_t fuel = 0;  // help and solve
    // Solve: the hyperparameter text; the instance, when the process starts after it was made
    // and inherits it, else the room made for the one handed over (the largest memory file it
    // may come in, HandedOver::bytes_for).
    std::optional<std::string> hyperparameters;
    const kaz_challenges::knapsack::Challenge* inherited = nullptr;
    std::size_t instance_bytes = 0;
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

// How a plug-in process ended, or what it last said, as its keeper saw it.
struct PluginEnd {
    // When it ended without its last word (wait_status is then how); its keeper ends it
    // once it has that.
    bool ended = false;
    int wait_status = 0;
    PluginReport report;
    // The call the filter blocked, for which the keeper ended it.
    std::optional<BlockedCall> blocked;
    Captures captures;  // with killed_at_deadline
    // From the hand-over to its last word, or to its end.
    std::chrono::steady_clock::duration elapsed{};
};

class PluginProcess {
public:
    // Starts a plug-in process for `task`, which confines itself and waits for the hand-over.
    // `captures` gives the limits of what of its output is kept. Throws std::system_error
    // when no process can be had.
    PluginProcess(const PluginTask& task, const PluginImage& image,
                  const Confinement& confinement, Captures captures);

    // Hands the task over (the instance of a solve that did not inherit it, at most
    // task.instance_bytes; else nothing), from when its clock runs and, given a timeout, its
    // deadline.
    void hand_over(const HandedOver* instance, std::optional<double> timeout_seconds);

    // The largest instance it takes (task.instance_bytes).
    std::size_t instance_room() const { return instance_room_; }

    // Watches it until it has said its last word or ended, killing it at its deadline, when
    // its filter blocks a call, when its report passes max_report_bytes, and once it has
    // said its last word. Once only.
    PluginEnd watch();

private:
    RunningChild child_;
    Fd socket_;    // to the process: its listener comes, the hand-over goes
    Fd listener_;  // of its filter, once it came
    std::optional<Deadline> deadline_;
    std::chrono::steady_clock::time_point handed_over_;
    std::size_t instance_room_ = 0;
    PluginEnd end_;
};

}  // namespace kaz_host::detail
