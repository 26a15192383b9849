#pragma once
// The same kernels, metered and plain (kernels.inc).
#include <cstddef>
#include <cstdint>

namespace metered {
void add_row(std::int32_t* gains, const std::int32_t* row, std::size_t n);
std::uint32_t call_chain(std::uint32_t x, std::size_t n);
}  // namespace metered

namespace plain {
void add_row(std::int32_t* gains, const std::int32_t* row, std::size_t n);
std::uint32_t call_chain(std::uint32_t x, std::size_t n);
}  // namespace plain
