#pragma once
// `kaz bench --resume`: the lines an earlier run of the same bench left in its --out file are
// kept, and only the indices they lack are run.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "kaz_host/batch.hpp"

namespace kaz_tool {

// What a run writes into every line, to check the file's lines against.
struct ResumedRun {
    std::string digest;      // "run"
    nlohmann::json shard;    // "shard": "I/N" or null
    std::size_t plugins = 1;
    std::uint64_t total = 0;  // instances of the whole run
    kaz_host::Shard part;     // the shard "shard" names
    // The run's own fields for a line of `index` and `plugin_index`, to name what differs
    // when a line is of another run.
    std::function<nlohmann::json(std::uint64_t index, std::size_t plugin_index)> expected;
};

struct KeptLines {
    std::set<std::pair<std::uint64_t, std::size_t>> done;  // (index, plug-in index)
    std::uint64_t torn_bytes = 0;  // of a last line without its line feed, dropped
};

// Reads the file open as `fd` (named `path` in messages) from its start; every whole line must
// be a line of `run`, each (index, plug-in index) once, and is handed to `keep`. A last line
// without its line feed (a run killed while writing it) is cut off the file. Leaves `fd` at
// the file's end. Throws UsageError naming the line and what differs for a line of another
// run or shard, or one that is not a bench line.
KeptLines keep_lines(int fd, const std::string& path, const ResumedRun& run,
                     const std::function<void(const nlohmann::json&)>& keep);

// The indices of `indices` that lack a line of plug-in `plugin_index` in `kept`.
kaz_host::BatchIndices missing_indices(const kaz_host::BatchIndices& indices,
                                       const KeptLines& kept, std::size_t plugin_index);

}  // namespace kaz_tool
