#pragma once
// Running many independent jobs in worker processes, a fixed number at a time, and collecting
// one result line from each in job order. A worker takes job after job until there are no
// more. Ctrl-C (SIGINT) or SIGTERM stops the workers and everything they started; what
// finished is still handed over.
//
// Two kinds of job: solves (run_solve_batch), whose workers are keepers that solve each instance
// in a fresh plug-in process, so that it reports what a fresh `kaz solve` of it would; and any
// function returning a line (run_batch).
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_host/runner.hpp"

namespace kaz_host {

// Shard `shard` of `count`: the jobs whose index modulo count is shard.
struct Shard {
    std::uint64_t shard = 0;
    std::uint64_t count = 1;  // at least 1, above shard
};

// The indices i < total of one shard, in increasing order; or, when `chosen` is given, only
// those (increasing, each below total and of the shard).
struct BatchIndices {
    BatchIndices(std::uint64_t total = 0, Shard shard = {},
                 std::optional<std::vector<std::uint64_t>> chosen = std::nullopt)
        : total(total), shard(shard), chosen(std::move(chosen)) {}
    std::uint64_t total;
    Shard shard;
    std::optional<std::vector<std::uint64_t>> chosen;
    std::uint64_t size() const {
        if (chosen) return chosen->size();
        return total > shard.shard ? (total - shard.shard - 1) / shard.count + 1 : 0;
    }
    std::uint64_t at(std::uint64_t position) const {
        return chosen ? (*chosen)[position] : shard.shard + position * shard.count;
    }
};

// The batch could not go on (such as a plug-in that no longer loads).
struct BatchError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class BatchListener {
public:
    virtual ~BatchListener() = default;
    // Each result, in index order, as soon as it and all before it are done. After an
    // interruption the remaining finished results follow, still in that order.
    virtual void result(std::uint64_t index, std::string_view line) = 0;
    // After every finished job and at least every quarter second while jobs run.
    virtual void progress(std::size_t finished, std::size_t total) = 0;
};

struct BatchRun {
    std::size_t finished = 0;
    bool interrupted = false;  // by SIGINT or SIGTERM
    // Whether the system refused to start a worker process while fewer than the jobs asked
    // for ran (the limit on a user's processes, say); then `jobs` were the most at once.
    bool workers_refused = false;
    unsigned jobs = 0;
};

// Results that wait for an earlier, unfinished one are at most this many per job: past that
// window no new job starts until the earliest unfinished one is done, so an instance that
// hangs holds up at most results_window_per_job x jobs results in memory.
inline constexpr unsigned results_window_per_job = 4;

// Where a solve batch gets its instances, in its keeper processes.
class InstanceSource {
public:
    virtual ~InstanceSource() = default;
    // Instance `index`, valid until the next call, having put what names it into `identity`
    // (what the call put there before it threw stays, too). Throws InstanceError when the
    // instance cannot be had; std::bad_alloc or std::length_error make it too_large.
    virtual const kaz_challenges::knapsack::Challenge& instance(
        std::uint64_t index, nlohmann::ordered_json& identity) = 0;
};

// An instance that cannot be had: `status` becomes its line's status (such as "unreadable").
struct InstanceError : std::runtime_error {
    InstanceError(std::string status, const std::string& why)
        : std::runtime_error(why), status(std::move(status)) {}
    std::string status;
};

// What became of one instance of a solve batch, in this process.
struct InstanceResult {
    std::uint64_t index = 0;
    // The fields that name the instance, as the source gave them; absent when the keeper died
    // before it had the instance.
    std::optional<nlohmann::ordered_json> identity;
    // When the instance could not be had: the status and why ("too_large" when it does not
    // fit in memory). `outcome` is then absent.
    std::optional<std::string> problem_status;
    std::string problem;
    // The solve: what `kaz solve` reports for this instance.
    std::optional<SolveOutcome> outcome;
};

// The processes of one job of a solve batch at most: its keeper, the plug-in process of its
// solve and the one it starts for the next instance.
inline constexpr unsigned processes_per_solve_job = 3;

// Runs in this process: the line of one result, its newline included.
using ResultFormatter = std::function<std::string(const InstanceResult& result)>;

// Solves instance source.instance(i) for every index i of `indices` under `settings`, `jobs`
// keeper processes at a time (at least one), and hands `format` of each result to the listener
// in index order. The plug-in file is read once, here. A keeper makes (or reads) each instance
// and hands it to a fresh plug-in process, which loads the plug-in from that copy, solves and
// ends: what becomes of the plug-in on one instance (a crash, fuel exhaustion, an allocation
// failure, its deadline, state it kept) reaches no other line, and each line says what
// `kaz solve` would. Each keeper is the leader of its own process group. This process, which
// makes line after line, keeps the memory it frees for the next (glibc's trim and mapping
// thresholds are raised). Throws LoadError when the plug-in cannot be read or loaded,
// SandboxError when a plug-in process cannot be confined, BatchError when a keeper cannot
// start one.
BatchRun run_solve_batch(const BatchIndices& indices, unsigned jobs, const SolveSettings& settings,
                         InstanceSource& source, const ResultFormatter& format,
                         BatchListener& listener);

// Runs in a worker process: the result line of job `index`, without a newline. Throwing
// stops the batch with a BatchError carrying the exception's message.
using BatchJob = std::function<std::string(std::uint64_t index)>;

// Runs `job` for every index of `indices`, `jobs` workers at a time (at least one), the
// workers writing to this process's standard output and error. Throws BatchError when a job
// throws or a worker dies during a job.
BatchRun run_batch(const BatchIndices& indices, unsigned jobs, const BatchJob& job,
                   BatchListener& listener);

// The jobs a batch can run at once here: `requested`, or fewer when the limits on open files
// (RLIMIT_NOFILE, whose soft limit this raises to the hard one when that helps) or on this
// user's processes (RLIMIT_NPROC) do not allow that many workers, each job running
// `processes_per_job` processes at a time (a worker, and the solves it starts of its own);
// `why` then says which.
struct JobsAllowed {
    unsigned jobs = 1;
    std::string why;  // empty when all requested jobs fit
};
JobsAllowed jobs_within_limits(unsigned requested, unsigned processes_per_job);

// CPUs this process may run on (its affinity mask), at least 1.
unsigned available_cpus();

}  // namespace kaz_host
