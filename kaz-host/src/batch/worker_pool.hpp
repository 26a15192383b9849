#pragma once
// A fixed number of worker processes taking jobs by index over their command pipes and
// reporting each job's result in frames (process/frames.hpp), and the loop that feeds them and
// hands the results on in index order. What a job is, and what its frames come to, is its
// JobKind's.
#include <cstdint>
#include <optional>
#include <string>

#include "kaz_host/batch.hpp"
#include "process/child_process.hpp"
#include "process/frames.hpp"

namespace kaz_host::detail {

// One job of a worker: sent, or done and waiting to be written.
struct Job {
    std::uint64_t position = 0;
    std::uint64_t index = 0;
    JobReport report;
    // Once it is done: how its worker ended during it, if it did.
    std::optional<int> wait_status;
};

class JobKind {
public:
    virtual ~JobKind() = default;
    // Starts a worker (spawn_child with a command pipe, in a process group of its own).
    virtual RunningChild start_worker() const = 0;
    // Throws what a worker said it cannot do (any job of it would fail alike).
    virtual void check(const WorkerReport& report) const = 0;
    // The line of a job that is done, or whose worker ended during it.
    virtual std::string line(const Job& job) const = 0;
};

// Runs the jobs of `indices`, `jobs` workers at a time; see run_solve_batch.
BatchRun run_pool(const BatchIndices& indices, unsigned jobs, const JobKind& kind,
                  BatchListener& listener);

}  // namespace kaz_host::detail
