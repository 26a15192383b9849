#include "run_identity.hpp"

#include "kaz_host/sha256.hpp"

namespace kaz_tool {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

namespace {

template <typename T>
ordered_json or_null(const std::optional<T>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

// A line's protections: a confined solve lists them, an unconfined one lists none (or, for
// what a run expects, true or false).
bool confined(const json& line) {
    const json& sandbox = line["sandbox"];
    return sandbox.is_boolean() ? sandbox.get<bool>() : !sandbox.empty();
}

std::string shown(const json& line, const char* field) { return line[field].dump(); }

}  // namespace

std::string RunDefinition::text() const {
    ordered_json instances;
    if (literature) {
        instances = ordered_json::array();
        for (const InstanceFile& file : files)
            instances.push_back({{"name", file.name}, {"sha256", or_null(file.sha256)}});
        instances = {{"files", std::move(instances)}};
    } else {
        instances = {{"track", track}, {"first_seed", first_seed}, {"seeds", seeds}};
    }
    ordered_json definition{{"instances", std::move(instances)},
                            {"plugin_sha256", plugin_sha256},
                            {"fuel", fuel},
                            {"timeout_seconds", or_null(timeout_seconds)},
                            {"memory_limit_bytes", or_null(memory_limit_bytes)},
                            {"hyperparameters", or_null(hyperparameters)},
                            {"sandbox", sandbox}};
    return definition.dump();
}

std::string RunDefinition::digest() const { return kaz_host::sha256_hex(text()); }

ordered_json run_fields(const std::string& digest, const kaz_host::Shard& shard,
                        std::uint64_t instances) {
    ordered_json shard_text = nullptr;
    if (shard.count > 1)
        shard_text = std::to_string(shard.shard) + "/" + std::to_string(shard.count);
    return {{"run", digest}, {"shard", std::move(shard_text)}, {"instances", instances}};
}

std::vector<std::string> run_field_differences(const json& a, const json& b) {
    std::vector<std::string> differences;
    // A field that one of them lacks (a line of an instance that could not be read records
    // no budget) tells nothing.
    auto compare = [&](const char* field) {
        if (a.contains(field) && b.contains(field) && a[field] != b[field])
            differences.push_back(std::string(field) + " " + shown(a, field) + " against " +
                                  shown(b, field));
    };
    for (const char* field : {"instances", "track", "plugin_sha256", "fuel", "timeout_seconds",
                              "memory_limit_bytes", "hyperparameters"})
        compare(field);
    if (a.contains("sandbox") && b.contains("sandbox") && confined(a) != confined(b))
        differences.push_back(std::string("sandbox ") + (confined(a) ? "on" : "off") +
                              " against " + (confined(b) ? "on" : "off"));
    // What names the instance is the same only for the same index.
    if (a.value("index", json()) == b.value("index", json()))
        for (const char* field : {"seed", "instance", "challenge_sha256"}) compare(field);
    return differences;
}

}  // namespace kaz_tool
