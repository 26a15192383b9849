#include "verify_command.hpp"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <variant>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "index_list.hpp"
#include "inputs.hpp"
#include "kaz_host/batch.hpp"
#include "kaz_host/report.hpp"
#include "kaz_host/result_file.hpp"
#include "kaz_host/runner.hpp"
#include "kaz_host/sha256.hpp"
#include "line_files.hpp"
#include "output.hpp"
#include "progress.hpp"
#include "run_options.hpp"

namespace kaz_tool {
namespace {

namespace knapsack = kaz_challenges::knapsack;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

constexpr const char* verify_footer = R"(
Every line of the files (the output of kaz solve, or the lines of kaz bench --out) is solved
again with the budget and limits the line records (fuel, timeout_seconds, memory_limit_bytes,
hyperparameters; a line with one that kaz solve would refuse is not run) and the instance it
names: seed and track are generated again; a challenge file (challenge_file, or a bench
line's file; relative to --base-dir when given), which must be a regular file, is read once
for each use, and solved only if the SHA-256 of what was read is challenge_sha256. The lines
run through the
worker pool of kaz bench, --jobs at a time, each solve as fresh as in kaz bench and its
selection valued by its keeper, where the plug-in cannot reach. Each line runs with the
plug-in whose SHA-256 is its plugin_sha256: among the --plugin files when given (once or
more, as for a kaz bench comparison); otherwise the file the line names in "plugin", when its
SHA-256 is still that (in the sandbox only: --no-sandbox needs --plugin). A line of no plug-in
at hand is not run again. --shard I/N checks only
the lines whose index (or, for lines without one, whose place among all the lines, from 0)
modulo N is I, such as those one task of a job array wrote.

These fields must agree: status, items, solution, value, fuel_consumed, fuel_remaining,
runtime_signature and memory. Each disagreement is one JSON line on standard output, in the
order of the lines:
  {"file", "line" (from 1), "index" (the line's own, or null), "field", "recorded", "found"}
with field "plugin_sha256", "challenge_sha256", "challenge_file" or the budget or limit out of
range for a line that could not be run again, and "error" when there is more to say. A summary
goes to standard error.
Exit status: 0 when every line agrees; 1 when any differs or could not be run again, or the
output cannot be written; 2 when a file cannot be read or a line is not a result; 130 when
stopped.)";

// The fields a run must reproduce.
constexpr const char* compared_fields[] = {
    "status",        "items",          "solution",          "value",
    "fuel_consumed", "fuel_remaining", "runtime_signature", "memory"};

// A line to check: where it is, and its index for the differences. Only this is kept of each
// line, which is read again for the comparison: the records of many lines would take much
// memory, and would make every process forked from this one slow to start.
struct Recorded {
    std::string file;
    LinePlace place;
    json index;  // the line's own, or null
};

class Differences {
public:
    explicit Differences(const Recorded& recorded) : recorded_(recorded) {}

    void add(std::string_view field, const json& recorded, const json& found,
             std::optional<std::string> error = std::nullopt) {
        ordered_json line{{"file", recorded_.file},   {"line", recorded_.place.line},
                          {"index", recorded_.index}, {"field", field},
                          {"recorded", recorded},     {"found", found}};
        if (error) line["error"] = *error;
        text_ += kaz_host::report_line(line);
    }
    // Tagged for the writer: 'A' agrees, 'D' differs, 'U' could not be run again.
    std::string agreed() const { return text_.empty() ? "A" : "D" + text_; }
    std::string unverifiable() const { return "U" + text_; }

private:
    // A reference, so the Recorded must outlive this object; run() keeps them all in its results
    // vector.
    const Recorded& recorded_;
    std::string text_;
};

template <typename T>
std::optional<T> optional_field(const json& record, const char* name) {
    auto it = record.find(name);
    if (it == record.end() || it->is_null()) return std::nullopt;
    return it->get<T>();
}

// The instance a line names: generated from seed and track, or a challenge file.
struct RecordedInstance {
    std::optional<knapsack::Seed> seed;
    std::string track;
    std::string file;  // as resolved
    std::string sha256;
};

// Why a line's instance cannot be had: the field of the difference and what it says.
struct NoInstance {
    std::string field;
    json recorded;
    json found;
    std::string error;
};

// The file a line names, relative to `base_dir` when that is given and the name is relative.
std::string resolved(const std::string& file, const std::optional<std::string>& base_dir) {
    if (!base_dir || file.empty() || file.front() == '/') return file;
    return (std::filesystem::path(*base_dir) / file).string();
}

std::variant<RecordedInstance, NoInstance> recorded_instance(
    const json& record, const std::optional<std::string>& base_dir) {
    if (record.contains("seed") && record.contains("track")) {
        RecordedInstance recorded;
        recorded.seed = knapsack::seed_from_hex(record["seed"].get<std::string>());
        if (!recorded.seed) return NoInstance{"seed", record["seed"], nullptr, "not 64 hex digits"};
        recorded.track = record["track"].get<std::string>();
        parse_track(recorded.track);
        return recorded;
    }
    const char* name = record.contains("challenge_file") ? "challenge_file" : "file";
    if (!record.contains(name) || !record.contains("challenge_sha256"))
        return NoInstance{"challenge_file", nullptr, nullptr,
                          "the line names no instance: neither seed and track nor a challenge "
                          "file with its challenge_sha256"};
    RecordedInstance recorded;
    recorded.file = resolved(record[name].get<std::string>(), base_dir);
    recorded.sha256 = record["challenge_sha256"].get<std::string>();
    kaz_host::ChallengeFile read;
    try {
        read = read_digested_challenge(recorded.file, ChallengeFormat::detect, true);
    } catch (const UsageError& e) {
        std::string hint = !base_dir && recorded.file.front() != '/'
                               ? " (a relative name: give --base-dir, the folder it is relative to)"
                               : "";
        return NoInstance{"challenge_file", recorded.file, nullptr, e.what() + hint};
    }
    if (read.sha256 != recorded.sha256)
        return NoInstance{
            "challenge_sha256", recorded.sha256, read.sha256,
            "the challenge file " + recorded.file + " is not the one that was solved"};
    return recorded;
}

// The instance itself, in whichever process needs it.
knapsack::Challenge make_instance(const RecordedInstance& recorded) {
    if (recorded.seed) return generate_challenge(*recorded.seed, parse_track(recorded.track));
    // Opened once: the digest compared is of the very bytes solved.
    kaz_host::ChallengeFile read =
        read_digested_challenge(recorded.file, ChallengeFormat::detect, true);
    if (read.sha256 != recorded.sha256)
        throw UsageError("the challenge file " + recorded.file + " changed while the lines ran");
    return std::move(read.challenge);
}

// A bench line for a file that could not be read: it still cannot.
std::string still_unreadable(const Recorded& recorded, const json& record,
                             const std::optional<std::string>& base_dir) {
    Differences differences(recorded);
    std::string file = resolved(record.value("file", std::string()), base_dir);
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

// The plug-in files at hand by their SHA-256; each line's own when none are given.
class PluginsAtHand {
public:
    explicit PluginsAtHand(const std::vector<std::string>& given) : given_(!given.empty()) {
        for (const std::string& plugin : given) {
            try {
                by_digest_.emplace(kaz_host::file_sha256(plugin), plugin);
            } catch (const kaz_host::DigestError& e) {
                throw UsageError(std::string("--plugin: ") + e.what());
            }
        }
    }

    // The file to run a line with, or nothing after noting why there is none.
    std::optional<std::string> of(const json& record, Differences& differences) {
        json digest = record.value("plugin_sha256", json(nullptr));
        if (!digest.is_string()) {
            differences.add("plugin_sha256", digest, nullptr, "the line names no plug-in");
            return std::nullopt;
        }
        if (given_) {
            auto at = by_digest_.find(digest.get<std::string>());
            if (at != by_digest_.end()) return at->second;
            differences.add(
                "plugin_sha256", digest,
                by_digest_.size() == 1 ? json(by_digest_.begin()->first) : json(nullptr),
                "made by none of the plug-ins given with --plugin");
            return std::nullopt;
        }
        json path = record.value("plugin", json(nullptr));
        if (!path.is_string()) {
            differences.add("plugin_sha256", digest, nullptr,
                            "the line names no plug-in file; give it with --plugin");
            return std::nullopt;
        }
        const std::string file = path.get<std::string>();
        auto known = digest_of_.find(file);
        if (known == digest_of_.end()) {
            FileDigest found;
            try {
                found.sha256 = kaz_host::file_sha256(file);
            } catch (const kaz_host::DigestError& e) {
                found.error = e.what();
            }
            known = digest_of_.emplace(file, found).first;
        }
        const FileDigest& found = known->second;
        if (found.sha256 == digest.get<std::string>()) return file;
        differences.add("plugin_sha256", digest, found.sha256 ? json(*found.sha256) : json(nullptr),
                        "the plug-in the line names, " + file +
                            (found.sha256 ? ", is another file now"
                                          : ", cannot be read (" + found.error + ")") +
                            "; give the one that made it with --plugin");
        return std::nullopt;
    }

private:
    bool given_;
    std::map<std::string, std::string> by_digest_;
    struct FileDigest {
        std::optional<std::string> sha256;
        std::string error;  // why there is none
    };
    std::map<std::string, FileDigest> digest_of_;  // of each line's own plug-in file
};

// What a group of lines is solved under: one solve batch each.
struct GroupKey {
    std::string plugin;
    std::optional<std::string> hyperparameters;
    std::int64_t fuel = 0;
    std::optional<double> timeout_seconds;
    std::optional<std::uint64_t> memory_limit_bytes;
    auto operator<=>(const GroupKey&) const = default;
};

// A line to run again, and where its result goes.
struct ToRun {
    std::size_t place = 0;  // among the lines checked
    RecordedInstance instance;
};

// In each worker of a group's batch: the instance of the group's line at each position.
class LineInstances : public kaz_host::InstanceSource {
public:
    explicit LineInstances(const std::vector<ToRun>& lines) : lines_(lines) {}

    const knapsack::Challenge& instance(std::uint64_t position, ordered_json&) override {
        current_.reset();
        try {
            current_ = make_instance(lines_[position].instance);
        } catch (const UsageError& e) {
            throw kaz_host::InstanceError("unreadable", e.what());
        }
        return *current_;
    }

private:
    const std::vector<ToRun>& lines_;
    std::optional<knapsack::Challenge> current_;
};

// The recorded line against what solving it again gave.
std::string compared(const Recorded& recorded, const json& record, const ToRun& line,
                     const kaz_host::SolveSettings& settings,
                     const kaz_host::InstanceResult& result) {
    Differences differences(recorded);
    if (result.problem_status) {
        differences.add("challenge_file", line.instance.file, nullptr, result.problem);
        return differences.unverifiable();
    }
    const kaz_host::SolveOutcome& outcome = *result.outcome;
    if (outcome.plugin_sha256 && *outcome.plugin_sha256 != record["plugin_sha256"]) {
        differences.add(
            "plugin_sha256", record["plugin_sha256"], *outcome.plugin_sha256,
            "the plug-in file " + settings.plugin.string() + " changed while the lines ran");
        return differences.unverifiable();
    }
    json found = kaz_host::solve_report(settings, outcome);
    for (const char* field : compared_fields) {
        if (!record.contains(field)) continue;  // bench lines keep the solution, not the items
        if (record[field] != found[field]) differences.add(field, record[field], found[field]);
    }
    return differences.agreed();
}

// Hands the tagged result of each line on in line order, as soon as those before it are in.
class InLineOrder {
public:
    InLineOrder(std::size_t lines, Progress& progress) : tagged_(lines), progress_(progress) {}

    void add(std::size_t place, std::string tagged) {
        tagged_[place] = std::move(tagged);
        ++finished_;
        for (; next_ < tagged_.size() && !tagged_[next_].empty(); ++next_) {
            const std::string& line = tagged_[next_];
            ++counts_[line.front()];
            if (line.size() > 1) {
                progress_.clear();
                write_stdout(std::string_view(line).substr(1));
            }
            std::string().swap(tagged_[next_]);  // written: only later places are looked at
        }
    }
    std::size_t finished() const { return finished_; }
    std::size_t count(char tag) const {
        auto it = counts_.find(tag);
        return it == counts_.end() ? 0 : it->second;
    }

private:
    std::vector<std::string> tagged_;
    Progress& progress_;
    std::size_t next_ = 0;
    std::size_t finished_ = 0;
    std::map<char, std::size_t> counts_;
};

// The lines of one group, solved again in a batch.
class GroupListener : public kaz_host::BatchListener {
public:
    GroupListener(InLineOrder& order, const std::vector<ToRun>& lines, Progress& progress)
        : order_(order), lines_(lines), progress_(progress) {}
    void result(std::uint64_t position, std::string_view tagged) override {
        order_.add(lines_[position].place, std::string(tagged));
    }
    void progress(std::size_t, std::size_t) override { progress_.update(order_.finished()); }

private:
    InLineOrder& order_;
    const std::vector<ToRun>& lines_;
    Progress& progress_;
};

}  // namespace

VerifyCommand::VerifyCommand(CLI::App& command) {
    command.footer(verify_footer);
    command.add_option("FILE", files_, "Result files: kaz solve output or kaz bench lines")
        ->required();
    command
        .add_option("--plugin", plugins_,
                    "Plug-in to run the lines again with; may be given several times, and "
                    "each line runs with the one whose SHA-256 is its plugin_sha256 (default: "
                    "the file each line names, when it still has that SHA-256)")
        ->type_name("FILE")
        ->allow_extra_args(false);
    add_text_option(command, "--base-dir", base_dir_,
                    "Folder that relative challenge file names are relative to (default: the "
                    "current folder)")
        ->type_name("DIR");
    command.add_option("--shard", shard_, "Check only the lines whose index modulo N is I")
        ->type_name("I/N");
    add_sandbox_option(command, sandbox_);
    add_jobs_option(command, jobs_);
    add_no_progress_option(command, progress_);
}

int VerifyCommand::run() {
    std::optional<kaz_host::Shard> shard;
    if (shard_) shard = parse_shard(*shard_);
    // A line names its plug-in file, and whoever wrote the line chose it: such a file is run
    // only confined.
    if (plugins_.empty() && !sandbox_.enabled)
        throw UsageError(
            "--no-sandbox runs the plug-ins unconfined: name them with --plugin; "
            "the files the lines name are run only in the sandbox");
    PluginsAtHand plugins(plugins_);

    // Each line is judged here as it is read; those that can run again go to the batch of
    // their group, the others have their verdict at once.
    std::vector<Recorded> results;
    std::vector<std::pair<std::size_t, std::string>> judged;  // (place, tagged verdict)
    std::map<GroupKey, std::vector<ToRun>> groups;
    auto judge = [&](std::size_t place, const json& record) -> std::optional<std::string> {
        Differences differences(results[place]);
        try {
            if (record["status"] == "unreadable")
                return still_unreadable(results[place], record, base_dir_);
            std::optional<std::string> plugin = plugins.of(record, differences);
            if (!plugin) return differences.unverifiable();
            if (!record.contains("fuel")) {
                differences.add("fuel", nullptr, nullptr,
                                "the line does not record its fuel budget");
                return differences.unverifiable();
            }
            if (!limits_in_range(record, differences)) return differences.unverifiable();
            std::variant<RecordedInstance, NoInstance> recorded =
                recorded_instance(record, base_dir_);
            if (const NoInstance* none = std::get_if<NoInstance>(&recorded)) {
                differences.add(none->field, none->recorded, none->found, none->error);
                return differences.unverifiable();
            }
            GroupKey key{*plugin, optional_field<std::string>(record, "hyperparameters"),
                         record["fuel"].get<std::int64_t>(),
                         optional_field<double>(record, "timeout_seconds"),
                         optional_field<std::uint64_t>(record, "memory_limit_bytes")};
            groups[key].push_back({place, std::get<RecordedInstance>(std::move(recorded))});
            return std::nullopt;
        } catch (const std::exception& e) {
            // A field of the wrong type, a track that is not one: this line's trouble, not
            // the end of the check.
            differences.add("line", nullptr, nullptr,
                            std::string("cannot be run again: ") + e.what());
            return differences.unverifiable();
        }
    };
    std::uint64_t read = 0;
    try {
        for (std::size_t f = 0; f < files_.size(); ++f) {
            kaz_host::ResultReader reader(files_[f]);
            for (std::optional<kaz_host::ResultLine> line; (line = reader.next()); ++read) {
                json index = line->record.value("index", json(nullptr));
                std::uint64_t at = index.is_number_unsigned() ? index.get<std::uint64_t>() : read;
                if (shard && at % shard->count != shard->shard) continue;
                results.push_back({files_[f], {f, line->line, line->offset, line->bytes}, index});
                if (std::optional<std::string> verdict = judge(results.size() - 1, line->record))
                    judged.emplace_back(results.size() - 1, std::move(*verdict));
            }
        }
    } catch (const kaz_host::ResultFileError& e) {
        throw UsageError(e.what());
    }
    if (read == 0) throw UsageError("no result lines to verify in the files given");

    // Its standard output holds only the differences, each written where the bar was: the
    // bar shows even on the terminal they go to.
    Progress progress(results.size(), progress_shown(progress_, -1), "verify");
    InLineOrder order(results.size(), progress);
    for (auto& [place, verdict] : judged) order.add(place, std::move(verdict));
    judged.clear();
    const LineFiles again(files_);

    const unsigned jobs = jobs_the_limits_allow("verify", jobs_, kaz_host::processes_per_solve_job);
    kaz_host::BatchRun run;
    try {
        for (const auto& group : groups) {
            const GroupKey& key = group.first;
            const std::vector<ToRun>& lines = group.second;
            kaz_host::SolveSettings settings{key.plugin,          key.hyperparameters,    key.fuel,
                                             key.timeout_seconds, key.memory_limit_bytes, sandbox_};
            LineInstances source(lines);
            kaz_host::ResultFormatter format = [&](const kaz_host::InstanceResult& result) {
                const ToRun& line = lines[result.index];
                const Recorded& recorded = results[line.place];
                try {
                    json record = json::parse(again.text(recorded.place));
                    return compared(recorded, record, line, settings, result);
                } catch (const std::exception& e) {
                    Differences differences(results[line.place]);
                    differences.add("line", nullptr, nullptr,
                                    std::string("cannot be run again: ") + e.what());
                    return differences.unverifiable();
                }
            };
            GroupListener listener(order, lines, progress);
            run = kaz_host::run_solve_batch(kaz_host::BatchIndices{lines.size()}, jobs, settings,
                                            source, format, listener);
            if (run.interrupted) break;
        }
    } catch (...) {
        progress.clear();
        throw;
    }
    progress.clear();
    std::string summary =
        "kaz verify: " + std::string(run.interrupted ? "interrupted after " : "") +
        std::to_string(order.finished()) + " of " + std::to_string(results.size()) +
        " lines: " + std::to_string(order.count('A')) + " agree, " +
        std::to_string(order.count('D')) + " differ, " + std::to_string(order.count('U')) +
        " could not be run again\n";
    write_output(STDERR_FILENO, summary, "the summary");
    if (run.interrupted) return 130;
    return order.count('A') == results.size() ? 0 : 1;
}

}  // namespace kaz_tool
