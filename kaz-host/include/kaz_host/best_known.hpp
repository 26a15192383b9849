#pragma once
// Best-known values of literature instances, read from CSV tables, and the gap of a result.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace kaz_host {

struct BestKnown {
    std::uint64_t num_items = 0;
    double density_pct = 0;
    std::uint64_t value = 0;
};

// Keyed by instance name (instance_name of its file).
using BestKnownTable = std::map<std::string, BestKnown, std::less<>>;

// The name an instance file goes by in tables and results: its file name without the
// extension, nor a ".gz" after it (jeu_100_25_1.txt.gz and jeu_100_25_1.txt: jeu_100_25_1).
std::string instance_name(const std::filesystem::path& file);

// A table that cannot be read; the message names the file and line.
struct BestKnownError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Adds the rows of a comma-separated table whose header names at least the columns
// instance, n, density_pct and best_known (others are ignored, in any order). An instance
// already in `table` keeps the larger of the two values.
void read_best_known(const std::filesystem::path& path, BestKnownTable& table);

// 100 * (best - value) / best; negative when the value beats the best known one. None for a
// best value of 0.
std::optional<double> gap_percent(std::uint64_t best, std::uint64_t value);

}  // namespace kaz_host
