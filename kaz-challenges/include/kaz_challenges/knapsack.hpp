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

#include <nlohmann/json_fwd.hpp>

namespace kaz_challenges::knapsack {

using Seed = std::array<std::uint8_t, 32>;

struct Solution {
    std::vector<std::uint64_t> items;  // selected item indices, in any order
    bool operator==(const Solution&) const = default;
};

// Either the total value or the evaluator's error text.
struct Evaluation {
    std::optional<std::uint32_t> value;
    std::string error;  // set exactly when value is empty
};

struct Challenge {
    Seed seed{};
    std::uint64_t num_items = 0;
    std::uint32_t max_weight = 0;
    std::vector<std::uint32_t> weights;
    std::vector<std::uint32_t> values;
    std::vector<std::vector<std::int32_t>> interaction_values;

    // Checks the selection (distinct, in range, within capacity, in that order) and sums its
    // value in wrapping 32-bit arithmetic; a negative total counts as 0.
    Evaluation evaluate_total_value(const Solution& solution) const;

    bool operator==(const Challenge&) const = default;
};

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
// (kaz_rt::Panic) reporting an invalid probability.
Challenge generate_instance(const Seed& seed, const Track& track);

// A reader given input of the wrong shape throws this, its message including the expectation
// text of the record.
struct TextFormError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "num_items=N,density=D".
Track track_from_text(std::string_view text);
std::string track_to_text(const Track& track);

// Base64 (standard, padded) of zlib-compressed little-endian binary: u64 count, u64 items.
Solution solution_from_text(std::string_view text);
std::string solution_to_text(const Solution& solution);

// JSON records. A challenge whose lengths break the record's invariants is rejected.
nlohmann::json challenge_to_json(const Challenge& challenge);
Challenge challenge_from_json(const nlohmann::json& json);
nlohmann::json solution_data_to_json(const SolutionData& data);
SolutionData solution_data_from_json(const nlohmann::json& json);

// 64 hex digits <-> the 32 seed bytes in order.
std::string seed_to_hex(const Seed& seed);
std::optional<Seed> seed_from_hex(std::string_view hex);

}  // namespace kaz_challenges::knapsack
