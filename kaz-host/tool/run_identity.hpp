#pragma once
// What makes a bench run the run it is, and the fields by which every line of it says so:
// "run" (a digest of the run's definition), "shard" ("I/N", or null for a whole run) and
// "instances" (how many the whole run has). Lines of one run, from any number of files, can
// be checked for belonging together and for completeness.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kaz_host/batch.hpp"

namespace kaz_tool {

// One file of a literature run: its name (not its folder) and content.
struct InstanceFile {
    std::string name;
    std::optional<std::string> sha256;  // none when it cannot be read
};

// Everything a line of the run depends on but the index; --jobs and --shard are not part of
// it (they change no line).
struct RunDefinition {
    // Generated instances: the track's text, the first seed and the number of seeds.
    std::string track;
    std::string first_seed;
    std::uint64_t seeds = 0;
    // Or literature instances, in index order.
    std::vector<InstanceFile> files;
    bool literature = false;

    std::vector<std::string> plugin_sha256;  // in --plugin order
    std::int64_t fuel = 0;
    std::optional<double> timeout_seconds;
    std::optional<std::uint64_t> memory_limit_bytes;
    std::optional<std::string> hyperparameters;
    bool sandbox = true;

    // The definition as one JSON text, its keys in a fixed order.
    std::string text() const;
    // The SHA-256 of text(), the "run" of every line.
    std::string digest() const;
    std::uint64_t instances() const { return literature ? files.size() : seeds; }
};

// The three fields, in the order a line holds them.
nlohmann::ordered_json run_fields(const std::string& digest, const kaz_host::Shard& shard,
                                  std::uint64_t instances);

// The fields of a line that come from the run's definition (budget, limits, plug-in,
// instances and the instance's own naming), each of `a` against `b`, that differ:
// "fuel 1000 against 2000". Empty when none of them does.
std::vector<std::string> run_field_differences(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace kaz_tool
