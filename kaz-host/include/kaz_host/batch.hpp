#pragma once
// Running many independent jobs, each in its own worker process, a fixed number at a time, and
// collecting one result line from each in job order. Ctrl-C (SIGINT) or SIGTERM stops the
// workers and everything they started; what finished is still handed over.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kaz_challenges/knapsack.hpp"

namespace kaz_host {

// The seed of job `index` of a batch: `first` read as a little-endian 256-bit number (byte 0
// least significant) plus `index`, wrapping at 2^256.
kaz_challenges::knapsack::Seed batch_seed(const kaz_challenges::knapsack::Seed& first,
                                          std::uint64_t index);

// Shard `shard` of `count`: the jobs whose index modulo count is shard.
struct Shard {
    std::uint64_t shard = 0;
    std::uint64_t count = 1;  // at least 1, above shard
};

// The indices i < total of one shard, in increasing order.
struct BatchIndices {
    std::uint64_t total = 0;
    Shard shard;
    std::uint64_t size() const {
        return total > shard.shard ? (total - shard.shard - 1) / shard.count + 1 : 0;
    }
    std::uint64_t at(std::uint64_t position) const { return shard.shard + position * shard.count; }
};

// A job that could not run at all (such as a plug-in that does not load); the batch stops.
struct BatchError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs in the worker process: the result line of job `index`, without a newline. Throwing
// stops the batch with a BatchError carrying the exception's message.
using BatchJob = std::function<std::string(std::uint64_t index)>;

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
};

// Runs `job` for every index of `indices`, `jobs` workers at a time (at least one). Each worker
// is the leader of its own process group, so stopping it also stops the solve it started.
// Throws BatchError when a job throws or a worker dies without a result.
BatchRun run_batch(const BatchIndices& indices, unsigned jobs, const BatchJob& job,
                   BatchListener& listener);

// CPUs this process may run on (its affinity mask), at least 1.
unsigned available_cpus();

}  // namespace kaz_host
