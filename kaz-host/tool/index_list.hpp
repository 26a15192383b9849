#pragma once
// --indices LIST: chosen indices of a batch, such as "3,7,10-19".
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kaz_host/batch.hpp"

namespace kaz_tool {

// The chosen indices are held in memory, 8 bytes each.
inline constexpr std::size_t max_chosen_indices = std::size_t{1} << 24;

// The indices of `list` (comma-separated indices and ranges A-B, both ends included), in
// increasing order and each once. Throws UsageError for a malformed list, or an index that
// is not of `indices` (not below its total, or of another shard).
std::vector<std::uint64_t> parse_index_list(std::string_view list,
                                            const kaz_host::BatchIndices& indices);

}  // namespace kaz_tool
