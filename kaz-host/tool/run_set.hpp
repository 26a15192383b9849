#pragma once
// The lines of one bench run gathered from any number of files (the shards of a job array,
// a resumed file, a merge of earlier merges): checked for belonging to one run, and for
// which of its lines are missing or there more than once.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "line_files.hpp"

namespace kaz_tool {

// Indices of one shard (and, in a comparison, one plug-in) that lack a line or have several.
struct IndexGap {
    std::optional<std::string> shard;         // "I/N", or none when the lines are of no shard
    std::optional<std::size_t> plugin_index;  // in a comparison
    std::vector<std::uint64_t> indices;
    std::size_t differing = 0;  // of doubled indices: those whose lines differ but for wall time
};

// Every index of a run is looked at for the missing ones.
inline constexpr std::uint64_t max_instances = std::uint64_t{1} << 32;
// And of each plug-in of a comparison.
inline constexpr std::uint64_t max_plugins = 1024;

class RunSet {
public:
    // Reads every line of `files`. Throws UsageError when a file cannot be read, a line is not
    // a bench line naming its run (an unfinished last line is left out, with a note), a line
    // is not of the shard it names, or the lines are of more than one run (naming what
    // differs).
    explicit RunSet(const std::vector<std::string>& files);

    const std::vector<std::string>& files() const { return files_; }
    const std::string& run() const { return run_; }
    std::uint64_t instances() const { return instances_; }
    std::size_t plugins() const { return plugins_; }
    bool literature() const { return literature_; }
    // The path and SHA-256 a line of each plug-in names.
    const std::vector<std::pair<std::string, std::string>>& plugin_names() const {
        return plugin_names_;
    }
    std::size_t lines() const { return lines_; }
    // Indices with a line of every plug-in.
    std::size_t complete_indices() const;
    // Unfinished last lines left out, as notes.
    const std::vector<std::string>& notes() const { return notes_; }

    // By shard (when every line names one of the same count), then plug-in.
    std::vector<IndexGap> missing() const;
    std::vector<IndexGap> doubled() const;

    // The first line of each (index, plug-in), in index order, then plug-in order.
    template <typename Visit>
    void each_line(Visit&& visit) const {
        for (const auto& [key, entry] : entries_) visit(entry.place);
    }

private:
    struct Entry {
        LinePlace place;
        std::size_t count = 1;
        std::size_t fingerprint = 0;  // of the line but for wall time and shard
        bool differing = false;
    };
    using Key = std::pair<std::uint64_t, std::size_t>;  // (index, plug-in index)

    void take(const nlohmann::json& record, const LinePlace& place);
    std::optional<std::string> shard_of(std::uint64_t index) const;
    std::vector<IndexGap> grouped(const std::map<Key, std::vector<std::uint64_t>>& indices) const;

    std::vector<std::string> files_;
    std::string run_;
    nlohmann::json first_line_;  // of the run, to name what another run's line differs in
    std::string first_where_;
    std::uint64_t instances_ = 0;
    std::size_t plugins_ = 1;
    bool literature_ = false;
    std::vector<std::pair<std::string, std::string>> plugin_names_;
    std::size_t lines_ = 0;
    // The shard count every line names (1 for none); none once two lines name different ones.
    std::optional<std::uint64_t> shard_count_;
    std::map<Key, Entry> entries_;
    std::vector<std::string> notes_;
};

}  // namespace kaz_tool
