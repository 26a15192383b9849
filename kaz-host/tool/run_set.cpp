/*
 * Gathers the lines of several result files into one table keyed by (index, plug-in) and tells how
 * complete the run is. The constructor passes each line to take, which lets the first line define
 * the run and throws UsageError for a line that contradicts it or itself. After that,
 * complete_indices, missing and doubled only read the table. The latter two collect indices by
 * shard and plug-in, and grouped turns the collections into gaps.
 */
#include "run_set.hpp"

#include <functional>

#include "inputs.hpp"
#include "kaz_host/result_file.hpp"
#include "run_identity.hpp"

namespace kaz_tool {

using json = nlohmann::json;

namespace {

// "I/N" of a line, as (I, N); none for a line of no shard. Throws UsageError otherwise.
std::optional<std::pair<std::uint64_t, std::uint64_t>> line_shard(const json& shard,
                                                                  const std::string& where) {
    // A null shard stands for a whole run, which run_fields writes when the shard count is 1.
    if (shard.is_null()) return std::nullopt;
    auto bad = [&] {
        return UsageError(where + " names shard " + shard.dump() +
                          ", which is not I/N with 0 <= I < N; it is not a line kaz bench wrote");
    };
    if (!shard.is_string()) throw bad();
    const std::string text = shard.get<std::string>();
    std::size_t slash = text.find('/');
    // Accepts digits around exactly one slash, with at most 19 digits on each side. The largest
    // such number, 9999999999999999999, still fits 64 bits, so stoull below cannot throw.
    if (slash == std::string::npos || slash == 0 || slash + 1 == text.size() ||
        text.find_first_not_of("0123456789/") != std::string::npos ||
        text.find('/', slash + 1) != std::string::npos || slash > 19 ||
        text.size() - slash - 1 > 19)
        throw bad();
    std::uint64_t i = std::stoull(text.substr(0, slash));
    std::uint64_t n = std::stoull(text.substr(slash + 1));
    if (n < 2 || i >= n) throw bad();
    return std::make_pair(i, n);
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
    return out;
}

// What a line says of itself apart from its wall time and shard, which differ between runs of
// the same line.
std::size_t fingerprint(json record) {
    // `record` is taken by value, so erasing fields leaves the caller's line intact. The dump has
    // its keys sorted, so their order in the file does not matter, and the replace handler keeps
    // invalid UTF-8 from throwing.
    record.erase("wall_seconds");
    record.erase("shard");
    return std::hash<std::string>()(record.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace

// Files are read in the order given, and a LinePlace refers to its file by position in files_. An
// unfinished last line becomes a note instead of an error; reader errors are passed on as
// UsageError.
RunSet::RunSet(const std::vector<std::string>& files) : files_(files) {
    for (std::size_t f = 0; f < files_.size(); ++f) {
        try {
            kaz_host::ResultReader reader(files_[f], kaz_host::UnfinishedEnd::skip);
            while (std::optional<kaz_host::ResultLine> line = reader.next())
                take(line->record, LinePlace{f, line->line, line->offset, line->bytes});
            if (reader.unfinished_bytes() > 0)
                notes_.push_back(files_[f] + " ends in an unfinished line of " +
                                 std::to_string(reader.unfinished_bytes()) +
                                 " bytes (a run killed while writing it), left out");
        } catch (const kaz_host::ResultFileError& e) {
            throw UsageError(e.what());
        }
    }
    if (run_.empty()) throw UsageError("no result lines in the files given");
}

// Checks one line and enters it into the table. The fields are checked before they are used, since
// the table, the plug-in count and the shard count are all built from them.
void RunSet::take(const json& record, const LinePlace& place) {
    const std::string where = files_[place.file] + " line " + std::to_string(place.line);
    auto field = [&](const char* name) { return record.value(name, json()); };
    // An absent field reads as null and fails its type test. The shard needs contains instead,
    // because null is a valid value for it.
    if (!field("run").is_string() || !field("index").is_number_unsigned() ||
        !field("instances").is_number_unsigned() || !record.contains("shard"))
        throw UsageError(where +
                         " names no run, shard and instances: it is not a line of kaz "
                         "bench (or one of an older kaz bench); give the files of one bench run");
    const std::uint64_t index = record["index"].get<std::uint64_t>();
    const json plugin_field = record.value("plugin_index", json(0u));
    // The bound also limits how far plugin_names_ is resized below.
    if (!plugin_field.is_number_unsigned() || plugin_field.get<std::uint64_t>() >= max_plugins)
        throw UsageError(where + " has plugin_index " + plugin_field.dump() +
                         ", not an index "
                         "below " +
                         std::to_string(max_plugins) +
                         "; it is not a line kaz "
                         "bench wrote");
    const std::size_t plugin = plugin_field.get<std::size_t>();
    // The first line fixes the digest, the number of instances and the kind of run; later lines
    // are compared with it, and messages name its place.
    if (run_.empty()) {
        if (record["instances"].get<std::uint64_t>() > max_instances)
            throw UsageError(where + " is of a run of " + record["instances"].dump() +
                             " instances; kaz merge checks runs of at most " +
                             std::to_string(max_instances));
        run_ = record["run"].get<std::string>();
        first_line_ = record;
        first_where_ = where;
        instances_ = record["instances"].get<std::uint64_t>();
        literature_ = record.contains("instance");
    } else if (record["run"] != run_) {
        std::vector<std::string> differences = run_field_differences(record, first_line_);
        throw UsageError(where + " is of another run than " + first_where_ + " (" +
                         (differences.empty() ? std::string("other instances or plug-ins")
                                              : joined(differences)) +
                         "); give the files of one run");
    } else if (record["instances"] != instances_) {
        throw UsageError(where + " says its run has " + record["instances"].dump() +
                         " instances, " + first_where_ + " " + std::to_string(instances_) +
                         "; the lines of one run all say the same");
    }
    if (index >= instances_)
        throw UsageError(where + " has index " + std::to_string(index) + " of a run of " +
                         std::to_string(instances_) +
                         " instances; it is not a line kaz bench "
                         "wrote");
    std::optional<std::pair<std::uint64_t, std::uint64_t>> shard =
        line_shard(record["shard"], where);
    // For shard 2/5, index 7 passes (7 % 5 = 2) and index 8 does not.
    if (shard && index % shard->second != shard->first)
        throw UsageError(where + " has index " + std::to_string(index) + ", which is not of the " +
                         "shard it names, " + record["shard"].get<std::string>());
    const std::uint64_t count = shard ? shard->second : 1;
    // shard_count_ holds a value only while all lines agree on the count. Once two differ it is
    // reset and stays so, as lines_ is no longer 0; gaps then name no shard.
    if (lines_ == 0)
        shard_count_ = count;
    else if (shard_count_ && *shard_count_ != count)
        shard_count_.reset();
    // A line that carries plugin_index counts as one of a run of at least two plug-ins, even when
    // the index is 0: index 0 gives 2, index 3 gives 4.
    if (record.contains("plugin_index"))
        plugins_ = std::max(plugins_, std::max<std::size_t>(plugin + 1, 2));
    if (plugin_names_.size() <= plugin) plugin_names_.resize(plugin + 1);
    // The first line that has a plugin_sha256 names the plug-in; lines without one leave the place
    // open for a later line.
    if (plugin_names_[plugin].second.empty() && field("plugin_sha256").is_string())
        plugin_names_[plugin] = {
            field("plugin").is_string() ? record["plugin"].get<std::string>() : std::string(),
            record["plugin_sha256"].get<std::string>()};
    ++lines_;

    const std::size_t print = fingerprint(record);
    // A repeated pair leaves the first entry in place and only raises its count. Each repeat is
    // compared with the first line's fingerprint, and `differing` is not cleared once set.
    auto [at, fresh] = entries_.try_emplace({index, plugin}, Entry{place, 1, print, false});
    if (fresh) return;
    ++at->second.count;
    if (at->second.fingerprint != print) at->second.differing = true;
}

// Relies on entries of one index being adjacent in entries_. With two plug-ins, the keys (0,0),
// (0,1) and (1,0) give 1, since index 1 lacks its second line.
std::size_t RunSet::complete_indices() const {
    std::size_t complete = 0;
    for (auto it = entries_.begin(); it != entries_.end();) {
        std::uint64_t index = it->first.first;
        std::size_t of_index = 0;
        for (; it != entries_.end() && it->first.first == index; ++it) ++of_index;
        if (of_index == plugins_) ++complete;
    }
    return complete;
}

// With a common count of 3, index 7 belongs to "1/3". A whole run, or files with mixed counts,
// gives none.
std::optional<std::string> RunSet::shard_of(std::uint64_t index) const {
    if (!shard_count_ || *shard_count_ == 1) return std::nullopt;
    return std::to_string(index % *shard_count_) + "/" + std::to_string(*shard_count_);
}

// Makes one gap per group, in the map's order, which doubled relies on. The first index is enough
// to name the shard, because the indices of a group share their remainder.
std::vector<IndexGap> RunSet::grouped(
    const std::map<Key, std::vector<std::uint64_t>>& by_group) const {
    std::vector<IndexGap> gaps;
    for (const auto& [group, indices] : by_group) {
        IndexGap gap;
        if (!indices.empty()) gap.shard = shard_of(indices.front());
        if (plugins_ > 1) gap.plugin_index = group.second;
        gap.indices = indices;
        gaps.push_back(std::move(gap));
    }
    return gaps;
}

std::vector<IndexGap> RunSet::missing() const {
    // (shard, plug-in) -> indices; the shard is the index modulo the count of every line.
    const std::uint64_t count = shard_count_.value_or(1);
    std::map<Key, std::vector<std::uint64_t>> by_group;
    // With 6 instances, 3 shards, one plug-in and lines for 0, 1, 3 and 4, the one group is shard
    // 2 with indices 2 and 5. The walk covers instances times plug-ins, which the limits checked
    // in take keep bounded.
    for (std::uint64_t index = 0; index < instances_; ++index)
        for (std::size_t p = 0; p < plugins_; ++p)
            if (!entries_.contains({index, p})) by_group[{index % count, p}].push_back(index);
    return grouped(by_group);
}

std::vector<IndexGap> RunSet::doubled() const {
    const std::uint64_t count = shard_count_.value_or(1);
    std::map<Key, std::vector<std::uint64_t>> by_group;
    std::map<Key, std::size_t> differing;
    for (const auto& [key, entry] : entries_) {
        if (entry.count < 2) continue;
        Key group{key.first % count, key.second};
        by_group[group].push_back(key.first);
        // Counts indices whose repeats differ, not lines: an index with three differing lines adds
        // 1.
        if (entry.differing) ++differing[group];
    }
    std::vector<IndexGap> gaps = grouped(by_group);
    std::size_t i = 0;
    // Both walks follow the order of by_group, so position i is the gap of this group. A group
    // without differing lines reads as 0.
    for (const auto& [group, indices] : by_group) gaps[i++].differing = differing[group];
    return gaps;
}

}  // namespace kaz_tool
