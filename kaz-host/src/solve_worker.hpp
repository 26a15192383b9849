#pragma once
// A solve worker: a process that loads the plug-in once and solves each instance it is sent,
// each from the metering globals as they were when the plug-in was loaded, so that every solve
// reports what a solve in a fresh process would. `kaz solve` runs one such worker for one
// instance, `kaz bench` several for many. The worker reports over child_report_fd (see
// child_report.hpp); its parent sends it the index of each instance over
// worker_command_fd, one 8-byte word per instance, and closes that to let it end.
#include <optional>

#include "child_process.hpp"
#include "child_report.hpp"
#include "kaz_host/batch.hpp"
#include "kaz_host/runner.hpp"

namespace kaz_host::detail {

constexpr int worker_command_fd = child_report_fd + 1;

// What one round of work (an instance, a line) frees is kept for the next, rather than handed
// back to the system at once and faulted in again, page by page: for processes that do many
// like-sized rounds, a worker or the process that writes a batch's lines.
void keep_freed_memory();

// In a worker: the next index its parent sent; none once the parent has closed the pipe.
std::optional<std::uint64_t> next_command();

struct WorkerOptions {
    // Unless empty, written to standard output and standard error at the end of each
    // instance, before the instance's last frame, so that the parent can tell one instance's
    // output from the next's while it sends the next index ahead.
    std::string_view job_marker;
    // Whether the worker makes each solution's text form, where a parent that serves many
    // workers would be the bottleneck.
    bool solution_text = false;
    // Whether the worker evaluates each reported selection: only where its parent does not
    // hold the instance (a batch). A parent that holds it evaluates the selection itself, out
    // of reach of the plug-in, which shares the worker's process and could forge its report.
    bool evaluation = false;
};

// Runs in the worker process once its descriptors are in place. Never returns: the worker
// ends when its commands end, when a solve did not give all its memory back, or when the
// plug-in ends the process.
[[noreturn]] void solve_worker(const SolveSettings& settings, InstanceSource& source,
                               const WorkerOptions& options);

// The outcome of one solve from what its worker reported and wrote: `wait_status` is how the
// worker ended during it, absent when it lives on. The plug-in's digest is not filled in.
SolveOutcome judge(const JobReport& job, std::optional<int> wait_status, const Captures& captures,
                   const std::optional<double>& timeout_seconds, const SandboxSettings& sandbox);

}  // namespace kaz_host::detail
