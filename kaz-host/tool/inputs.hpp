#pragma once
// Reading the tool's inputs. Each reader throws UsageError with one line saying what was
// wrong and what to do.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_host/challenge_file.hpp"

namespace kaz_tool {

// Bad input from the user: the tool prints the message and exits with code 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The allowed values of an integer input, both ends included.
struct IntegerRange {
    std::uint64_t min = 0;
    std::uint64_t max = UINT64_MAX;
};
// Every integer the tool reads: decimal digits ("010" is ten), or e-notation whose value is a
// whole number ("2e7", "2.5e3"; not "1.5" or "1e-3"). `name` leads the message, which also
// gives the text and `range`.
std::uint64_t parse_integer(std::string_view name, std::string_view text, IntegerRange range);

kaz_challenges::knapsack::Seed parse_seed(std::string_view hex);
kaz_challenges::knapsack::Track parse_track(std::string_view text);
// The instance of a seed and a track; a track of more items than memory holds is bad input.
kaz_challenges::knapsack::Challenge generate_challenge(
    const kaz_challenges::knapsack::Seed& seed, const kaz_challenges::knapsack::Track& track);
// "1,2,3"; the empty text is the empty selection.
std::vector<std::uint64_t> parse_items(std::string_view list);
kaz_challenges::knapsack::Solution parse_solution(std::string_view text);
// A challenge file, as kaz_host::read_challenge_file reads it.
using kaz_host::ChallengeFormat;
kaz_challenges::knapsack::Challenge read_challenge(const std::string& path,
                                                   ChallengeFormat format);
// The same with the SHA-256 of the bytes read, so a result names exactly what it solved
// (kaz_host::read_digested_challenge_file).
kaz_host::ChallengeFile read_digested_challenge(const std::string& path, ChallengeFormat format,
                                                bool regular_only = false);

}  // namespace kaz_tool
