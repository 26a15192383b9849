#include "verify_command.hpp"

#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "inputs.hpp"
#include "output.hpp"
#include "progress.hpp"
#include "run_options.hpp"
#include "kaz_host/batch.hpp"
#include "kaz_host/report.hpp"
#include "kaz_host/result_file.hpp"
#include "kaz_host/runner.hpp"
#include "kaz_host/sha256.hpp"

namespace kaz_tool {
namespace {

namespace knapsack = kaz_challenges::knapsack;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

constexpr const char* verify_footer = R"(
Every line of the files (the output of kaz solve, or the lines of kaz bench --out) is solved
again, in a fresh process, --jobs at a time, with the budget and limits the line records
(fuel, timeout_seconds, memory_limit_bytes, hyperparameters; a line with one that kaz solve
would refuse is not run) and the instance it names: seed and track are generated again; a
challenge file (challenge_file, or a bench line's file), which must be a regular file, is read
once, and solved only if the SHA-256 of what was read is challenge_sha256. Each line runs with
the --plugin (given once or more, as for a kaz bench comparison) whose SHA-256 is the line's
plugin_sha256; a line of no plug-in at hand is not run again.

These fields must agree: status, items, solution, value, fuel_consumed, fuel_remaining,
runtime_signature and memory. Each disagreement is one JSON line on standard output:
  {"file", "line" (from 1), "index" (the line's own, or null), "field", "recorded", "found"}
with field "plugin_sha256", "challenge_sha256", "challenge_file" or the budget or limit out of
range for a line that could not be run again, and "error" when there is more to say. A summary goes to standard error.
Exit status: 0 when every line agrees; 1 when any differs or could not be run again, or the
output cannot be written; 2 when a file cannot be read or a line is not a result; 130 when
stopped.)";

// The fields a run must reproduce.
constexpr const char* compared_fields[] = {"status",         "items",          "solution",
                                           "value",          "fuel_consumed",  "fuel_remaining",
                                           "runtime_signature", "memory"};

struct Recorded {
    std::string file;
    std::uint64_t line = 0;
    json record;
};

std::vector<Recorded> read_results(const std::vector<std::string>& files) {
    std::vector<Recorded> results;
    try {
        for (const std::string& file : files) {
            kaz_host::ResultReader reader(file);
            while (std::optional<kaz_host::ResultLine> line = reader.next())
                results.push_back(Recorded{file, line->line, std::move(line->record)});
        }
    } catch (const kaz_host::ResultFileError& e) {
        throw UsageError(e.what());
    }
    if (results.empty()) throw UsageError("no result lines to verify in the files given");
    return results;
}

class Differences {
public:
    explicit Differences(const Recorded& recorded) : recorded_(recorded) {}

    void add(std::string_view field, const json& recorded, const json& found,
             std::optional<std::string> error = std::nullopt) {
        ordered_json line{{"file", recorded_.file},
                          {"line", recorded_.line},
                          {"index", recorded_.record.value("index", json(nullptr))},
                          {"field", field},
                          {"recorded", recorded},
                          {"found", found}};
        if (error) line["error"] = *error;
        text_ += kaz_host::report_line(line);
    }
    // Tagged for the writer: 'A' agrees, 'D' differs, 'U' could not be run again.
    std::string agreed() const { return text_.empty() ? "A" : "D" + text_; }
    std::string unverifiable() const { return "U" + text_; }

private:
    const Recorded& recorded_;
    std::string text_;
};

template <typename T>
std::optional<T> optional_field(const json& record, const char* name) {
    auto it = record.find(name);
    if (it == record.end() || it->is_null()) return std::nullopt;
    return it->get<T>();
}

// The line's instance, or nothing after noting why it cannot be had.
std::optional<knapsack::Challenge> instance_of(const json& record, Differences& differences) {
    if (record.contains("seed") && record.contains("track")) {
        std::optional<knapsack::Seed> seed =
            knapsack::seed_from_hex(record["seed"].get<std::string>());
        if (!seed) {
            differences.add("seed", record["seed"], nullptr, "not 64 hex digits");
            return std::nullopt;
        }
        return knapsack::generate_instance(*seed, parse_track(record["track"].get<std::string>()));
    }
    const char* name = record.contains("challenge_file") ? "challenge_file" : "file";
    if (!record.contains(name) || !record.contains("challenge_sha256")) {
        differences.add("challenge_file", nullptr, nullptr,
                        "the line names no instance: neither seed and track nor a challenge "
                        "file with its challenge_sha256");
        return std::nullopt;
    }
    std::string file = record[name].get<std::string>();
    kaz_host::ChallengeFile read;
    try {
        // Opened once: the digest compared is of the very bytes solved again.
        read = read_digested_challenge(file, ChallengeFormat::detect, true);
    } catch (const UsageError& e) {
        differences.add("challenge_file", file, nullptr, e.what());
        return std::nullopt;
    }
    if (read.sha256 != record["challenge_sha256"]) {
        differences.add("challenge_sha256", record["challenge_sha256"], read.sha256,
                        "the challenge file " + file + " is not the one that was solved");
        return std::nullopt;
    }
    return std::move(read.challenge);
}

// A bench line for a file that could not be read: it still cannot.
std::string still_unreadable(const Recorded& recorded) {
    Differences differences(recorded);
    std::string file = recorded.record.value("file", std::string());
    try {
        read_digested_challenge(file, ChallengeFormat::detect, true);
        differences.add("status", "unreadable", "readable", file + " can be read now");
    } catch (const UsageError&) {
    }
    return differences.agreed();
}

// True when the line's budget and limits are ones kaz solve takes; else false after naming the
// first that is not (a line of -1 bytes or 1e30 fuel is no run kaz made).
bool limits_in_range(const json& record, Differences& differences) {
    const auto refuse = [&](const char* field, const std::string& expected) {
        differences.add(field, record[field], nullptr, "out of range: expected " + expected);
        return false;
    };
    const auto given = [&](const char* field) {
        return record.contains(field) && !record[field].is_null();
    };
    const json& fuel = record["fuel"];
    if (!fuel.is_number_unsigned() || fuel.get<std::uint64_t>() > INT64_MAX)
        return refuse("fuel", "a whole number from 0 to " + std::to_string(INT64_MAX));
    if (given("timeout_seconds")) {
        const json& seconds = record["timeout_seconds"];
        if (!seconds.is_number() ||
            !(seconds.get<double>() > 0 && seconds.get<double>() <= kaz_host::max_timeout_seconds))
            return refuse("timeout_seconds", "null or a number of seconds above 0, at most 1e9");
    }
    if (given("memory_limit_bytes") && !record["memory_limit_bytes"].is_number_unsigned())
        return refuse("memory_limit_bytes",
                      "null or a whole number from 0 to " + std::to_string(UINT64_MAX));
    if (given("hyperparameters") && !record["hyperparameters"].is_string())
        return refuse("hyperparameters", "null or the text handed to the plug-in");
    return true;
}

// The plug-ins at hand by the SHA-256 of their files.
using PluginsByDigest = std::map<std::string, std::string>;

// Runs in a worker: the line solved again and compared.
std::string verify_line(const Recorded& recorded, const PluginsByDigest& plugins,
                        const kaz_host::SandboxSettings& sandbox) {
    const json& record = recorded.record;
    Differences differences(recorded);
    if (record["status"] == "unreadable") return still_unreadable(recorded);
    json digest = record.value("plugin_sha256", json(nullptr));
    auto at_hand = digest.is_string() ? plugins.find(digest.get<std::string>()) : plugins.end();
    if (at_hand == plugins.end()) {
        differences.add("plugin_sha256", digest,
                        plugins.size() == 1 ? json(plugins.begin()->first) : json(nullptr),
                        "made by none of the plug-ins given with --plugin");
        return differences.unverifiable();
    }
    const std::string& plugin = at_hand->second;
    if (!record.contains("fuel")) {
        differences.add("fuel", nullptr, nullptr, "the line does not record its fuel budget");
        return differences.unverifiable();
    }
    if (!limits_in_range(record, differences)) return differences.unverifiable();
    std::optional<knapsack::Challenge> challenge = instance_of(record, differences);
    if (!challenge) return differences.unverifiable();

    kaz_host::SolveRequest request{plugin,
                                   *challenge,
                                   optional_field<std::string>(record, "hyperparameters"),
                                   record["fuel"].get<std::int64_t>(),
                                   optional_field<double>(record, "timeout_seconds"),
                                   optional_field<std::uint64_t>(record, "memory_limit_bytes")};
    request.sandbox = sandbox;
    json found = kaz_host::solve_report(request, kaz_host::run_solve(request));
    for (const char* field : compared_fields) {
        if (!record.contains(field)) continue;  // bench lines keep the solution, not the items
        if (record[field] != found[field]) differences.add(field, record[field], found[field]);
    }
    return differences.agreed();
}

// Writes each line's differences as they come, in line order.
class DifferenceWriter : public kaz_host::BatchListener {
public:
    explicit DifferenceWriter(Progress& progress) : progress_(progress) {}
    void result(std::uint64_t, std::string_view tagged) override {
        ++counts_[tagged.front()];
        if (tagged.size() == 1) return;
        progress_.clear();
        write_stdout(tagged.substr(1));
    }
    void progress(std::size_t finished, std::size_t) override { progress_.update(finished); }
    std::size_t count(char tag) const {
        auto it = counts_.find(tag);
        return it == counts_.end() ? 0 : it->second;
    }

private:
    Progress& progress_;
    std::map<char, std::size_t> counts_;
};

}  // namespace

VerifyCommand::VerifyCommand(CLI::App& command) {
    command.footer(verify_footer);
    command.add_option("FILE", files_, "Result files: kaz solve output or kaz bench lines")
        ->required();
    add_plugins_option(command, plugins_,
                       "Plug-in to run the lines again with; may be given several times, and "
                       "each line runs with the one whose SHA-256 is its plugin_sha256");
    add_sandbox_option(command, sandbox_);
    add_jobs_option(command, jobs_);
    add_no_progress_option(command, progress_);
}

int VerifyCommand::run() {
    std::vector<Recorded> results = read_results(files_);
    PluginsByDigest plugins;
    for (const std::string& plugin : plugins_) {
        try {
            plugins.emplace(kaz_host::file_sha256(plugin), plugin);
        } catch (const kaz_host::DigestError& e) {
            throw UsageError(std::string("--plugin: ") + e.what());
        }
    }

    // A verify worker runs each line again in a solve process of its own.
    const unsigned jobs = jobs_the_limits_allow("verify", jobs_, 2);
    kaz_host::BatchIndices indices{results.size(), {}};
    kaz_host::BatchJob job = [&](std::uint64_t index) {
        try {
            return verify_line(results[index], plugins, sandbox_);
        } catch (const std::exception& e) {
            // A field of the wrong type, an instance that cannot be read: this line's
            // trouble, not the end of the check.
            Differences differences(results[index]);
            differences.add("line", nullptr, nullptr,
                            std::string("cannot be run again: ") + e.what());
            return differences.unverifiable();
        }
    };
    // Its standard output holds only the differences, each written where the bar was: the
    // bar shows even on the terminal they go to.
    Progress progress(indices.size(), progress_shown(progress_, -1), "verify");
    DifferenceWriter writer(progress);
    kaz_host::BatchRun run;
    try {
        run = kaz_host::run_batch(indices, jobs, job, writer);
    } catch (...) {
        progress.clear();
        throw;
    }
    progress.clear();
    std::string summary = "kaz verify: " +
                          std::string(run.interrupted ? "interrupted after " : "") +
                          std::to_string(run.finished) + " of " + std::to_string(results.size()) +
                          " lines: " + std::to_string(writer.count('A')) + " agree, " +
                          std::to_string(writer.count('D')) + " differ, " +
                          std::to_string(writer.count('U')) + " could not be run again\n";
    write_output(STDERR_FILENO, summary, "the summary");
    if (run.interrupted) return 130;
    return writer.count('A') == results.size() ? 0 : 1;
}

}  // namespace kaz_tool
