#pragma once
// Which indices of a run are taken: --shard I/N, and --indices LIST, such as "3,7,10-19".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kaz_host/batch.hpp"

namespace kaz_tool {

// "I/N" with 0 <= I < N. Throws UsageError naming --shard.
kaz_host::Shard parse_shard(const std::string& text);

// The chosen indices are held in memory, 8 bytes each.
inline constexpr std::size_t max_chosen_indices = std::size_t{1} << 24;

// The indices of `list` (comma-separated indices and ranges A-B, both ends included), in
// increasing order and each once. Throws UsageError for a malformed list, or an index that
// is not of `indices` (not below its total, or of another shard).
std::vector<std::uint64_t> parse_index_list(std::string_view list,
                                            const kaz_host::BatchIndices& indices);

// The list that parse_index_list reads back as `indices` (increasing, each of a shard of
// `shard_count`): a run of indices `shard_count` apart becomes a range, "0-12,20".
std::string index_list_text(const std::vector<std::uint64_t>& indices, std::uint64_t shard_count);

}  // namespace kaz_tool
