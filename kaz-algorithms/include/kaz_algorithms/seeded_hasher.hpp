#pragma once
#include <array>
#include <cstdint>

namespace kaz_algorithms {

// The four keys of a seeded hasher derived from a 32-byte seed: key i is bytes 8i..8i+7 of
// the seed read big-endian, xor a fixed word of pi's fractional hexadecimal digits.
std::array<std::uint64_t, 4> seeded_hasher(const std::uint8_t (&seed)[32]);

}  // namespace kaz_algorithms
