#include "index_list.hpp"

#include <algorithm>
#include <string>

#include "inputs.hpp"

namespace kaz_tool {

kaz_host::Shard parse_shard(const std::string& text) {
    std::size_t slash = text.find('/');
    if (slash == std::string::npos)
        throw UsageError("--shard must be I/N with 0 <= I < N, such as 0/3, got '" + text + "'");
    kaz_host::Shard shard;
    std::string_view all = text;
    // N is read first because it bounds I; being at least 1, it keeps count - 1 from wrapping.
    shard.count = parse_integer("--shard N", all.substr(slash + 1), IntegerRange{1, UINT64_MAX});
    shard.shard = parse_integer("--shard I", all.substr(0, slash), IntegerRange{0, shard.count - 1});
    return shard;
}

std::vector<std::uint64_t> parse_index_list(std::string_view list,
                                            const kaz_host::BatchIndices& indices) {
    // For a run of no instances, total - 1 below would wrap.
    if (indices.total == 0) throw UsageError("--indices: the run has no instances");
    const IntegerRange range{0, indices.total - 1};
    const kaz_host::Shard& shard = indices.shard;
    auto of_shard = [&](std::uint64_t index) {
        if (index % shard.count != shard.shard)
            throw UsageError("--indices: " + std::to_string(index) + " is not of --shard " +
                             std::to_string(shard.shard) + "/" + std::to_string(shard.count) +
                             "; give only indices i with i modulo " +
                             std::to_string(shard.count) + " equal to " +
                             std::to_string(shard.shard));
    };
    std::vector<std::uint64_t> chosen;
    std::size_t start = 0;
    // Allowing equality gives one more pass after a trailing comma, so "3," ends in an empty item
    // and is refused.
    while (start <= list.size()) {
        std::size_t comma = std::min(list.find(',', start), list.size());
        std::string_view item = list.substr(start, comma - start);
        start = comma + 1;
        if (item.empty())
            throw UsageError("--indices must be indices and ranges A-B separated by commas, "
                             "such as 3,7,10-19, got '" + std::string(list) + "'");
        std::size_t dash = item.find('-');
        std::uint64_t first = parse_integer("--indices", item.substr(0, dash), range);
        if (dash == std::string_view::npos) {
            of_shard(first);
            chosen.push_back(first);
            continue;
        }
        // Using first as the lower bound refuses a reversed range such as 9-3.
        std::uint64_t last =
            parse_integer("--indices", item.substr(dash + 1), IntegerRange{first, range.max});
        // A range takes the indices of the shard in it.
        const std::uint64_t rest = first % shard.count;
        // This is the first index of the shard at or after first: for shard 1/3 and first 5, rest
        // is 2, so 5 + (3 - 1) = 7.
        std::uint64_t index =
            first + (rest <= shard.shard ? shard.shard - rest : shard.count - (rest - shard.shard));
        // The test against first stops the loop when an addition wraps past 2^64-1.
        for (; index >= first && index <= last; index += shard.count) {
            // Checked as the list grows and before duplicates are removed, so a huge range stops
            // early instead of filling memory.
            if (chosen.size() == max_chosen_indices)
                throw UsageError("--indices chooses more than " +
                                 std::to_string(max_chosen_indices) +
                                 " indices; run that many as a --shard instead");
            chosen.push_back(index);
        }
    }
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    return chosen;
}

std::string index_list_text(const std::vector<std::uint64_t>& indices,
                            std::uint64_t shard_count) {
    std::string text;
    for (std::size_t i = 0; i < indices.size();) {
        // With shard_count 3, the indices 1, 4, 7 and 13 become "1-7,13".
        std::size_t j = i;
        while (j + 1 < indices.size() && indices[j + 1] == indices[j] + shard_count) ++j;
        if (!text.empty()) text += ',';
        text += std::to_string(indices[i]);
        if (j > i) text += '-' + std::to_string(indices[j]);
        i = j + 1;
    }
    return text;
}

}  // namespace kaz_tool
