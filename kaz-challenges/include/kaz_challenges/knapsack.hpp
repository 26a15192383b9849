#pragma once
// The knapsack challenge model: the records, their text forms, the instance generator and
// the solution evaluator. Host-side code: ordinary C++ containers.
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kaz_challenges/interaction_matrix.hpp"
#include "random_streams/random_streams.hpp"

namespace kaz_challenges::knapsack {

using Seed = std::array<std::uint8_t, 32>;

// A selection of items.
struct Solution {
    std::vector<std::uint64_t> items;  // selected item indices, in any order
    bool operator==(const Solution&) const = default;
};

// Either the total value or the evaluator's error text.
struct Evaluation {
    std::optional<std::uint32_t> value;
    std::string error;  // set exactly when value is empty
};

// One instance. Items are numbered 0 to num_items - 1; the data of item i stand at index i of
// every list. Instances built by generate_instance keep these invariants: every list has
// num_items entries and the matrix num_items rows; weights are 1 to 50; values and interaction entries are 0 or 1
// to 100; interaction_values is symmetric with a zero diagonal; max_weight is the 32-bit sum of
// the weights halved and rounded down.
struct Challenge {
    Seed seed{};                  // the seed the instance was generated from
    std::uint64_t num_items = 0;
    std::uint32_t max_weight = 0;  // the largest total weight a solution may have
    std::vector<std::uint32_t> weights;
    std::vector<std::uint32_t> values;  // value of each item on its own
    // row(i)[j]: the extra value gained when items i and j are both selected.
    InteractionMatrix interaction_values;

    // Checks the selection (distinct, in range, within capacity, in that order; the weights
    // summed in 64 bits, so they cannot wrap) and sums its value in wrapping 32-bit arithmetic; a negative total counts as 0. The errors are
    // "Duplicate items selected.", "Item (i) is out of bounds" and
    // "Total weight (t) exceeded max weight (m)". A record whose values or matrix are
    // shorter than its weights panics (kaz_rt::Panic, index out of bounds) when a selected
    // index falls beyond them.
    Evaluation evaluate_total_value(const Solution& solution) const;

    // Whether some selection's total value, counted without wrapping (every item value plus
    // every positive interaction entry above the diagonal), would pass 2^31 - 1: then the
    // wrapping 32-bit total that the evaluator and the solver compute may not be the value.
    bool value_may_wrap() const;

    bool operator==(const Challenge&) const = default;
};

// The parameters instances are generated from.
struct Track {
    std::uint64_t num_items = 0;
    std::uint32_t density = 0;  // percent; above 100 stops the generator
    bool operator==(const Track&) const = default;
};

// What a host records about one run of a solver on one challenge.
struct SolutionData {
    Solution solution;                   // the reported selection
    std::optional<std::uint32_t> value;  // its evaluated total value, when valid
    std::int64_t fuel_consumed = 0;      // budget before the call minus budget after
    std::uint64_t runtime_signature = 0; // __runtime_signature after the call
    std::int64_t max_memory_usage = 0;   // high-water mark after the call
    std::uint64_t total_memory_usage = 0;// bytes requested during the call
    bool operator==(const SolutionData&) const = default;
};

// Generates the instance of (seed, track). Density above 100 with at least one item panics
// (kaz_rt::Panic) reporting an invalid probability, after all weights were drawn. A number of
// items whose matrix does not fit in this machine's memory (or the process's limit on it)
// throws std::length_error, saying so, before anything is drawn or allocated.
Challenge generate_instance(const Seed& seed, const Track& track);

// The same, drawing from `stream`, which it seeds from `seed` first. Afterwards, and also
// after a panic, `stream` holds the state the last draw left, so a caller can tell exactly
// which draws the instance consumed.
Challenge generate_instance(const Seed& seed, const Track& track,
                            random_streams::Xoshiro256pp& stream);

// A reader given input of the wrong shape throws this, its message including the expectation
// text of the record.
struct TextFormError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "num_items=N,density=D", both decimal, each key exactly once, density 0 to 100.
Track track_from_text(std::string_view text);
std::string track_to_text(const Track& track);

// Base64 (standard, padded) of zlib-compressed little-endian binary: u64 count, u64 items.
// The reader refuses data that decompresses to more than solution_text_max_bytes.
inline constexpr std::size_t solution_text_max_bytes = std::size_t{64} << 20;
Solution solution_from_text(std::string_view text);
std::string solution_to_text(const Solution& solution);

class TextInput;

// Input that is not JSON text: what is wrong and at which byte.
struct JsonSyntaxError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// JSON records, read as a stream straight into the record. Challenge: {"seed": 64 hex digits,
// "num_items", "max_weight", "weights", "values", "interaction_values": array of rows}, whose
// list lengths must keep the record's invariants, and whose num_items must leave the matrix
// room in this machine's memory. SolutionData: {"solution": the Solution text form, "value":
// number or null, "fuel_consumed", "runtime_signature", "max_memory_usage",
// "total_memory_usage"}. Every field is required, once, and no other key is accepted; a refusal
// is a TextFormError, text that is not JSON a JsonSyntaxError. Written with the keys in
// alphabetical order and no spaces.
Challenge challenge_from_json(TextInput& input);
Challenge challenge_from_json(std::string_view text);
std::string challenge_to_json(const Challenge& challenge);
// The JSON text and a newline, to a file descriptor; a failed write throws std::system_error.
void write_challenge_json(const Challenge& challenge, int fd);
SolutionData solution_data_from_json(std::string_view text);
std::string solution_data_to_json(const SolutionData& data);

// 64 hex digits <-> the 32 seed bytes in order. Writes lower case; reads either case and
// gives nullopt for anything but exactly 64 hex digits.
std::string seed_to_hex(const Seed& seed);
std::optional<Seed> seed_from_hex(std::string_view hex);

// The seed of job `index` of a batch: `first` read as a little-endian 256-bit number (byte 0
// least significant) plus `index`, wrapping at 2^256.
Seed batch_seed(const Seed& first, std::uint64_t index);

}  // namespace kaz_challenges::knapsack
