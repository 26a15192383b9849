#include "bench_command.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "bench_report.hpp"
#include "inputs.hpp"
#include "out_file.hpp"
#include "output.hpp"
#include "kaz_host/batch.hpp"
#include "kaz_host/best_known.hpp"
#include "kaz_host/plugin.hpp"
#include "kaz_host/report.hpp"
#include "kaz_host/runner.hpp"
#include "kaz_host/sha256.hpp"
#include "kaz_summary/bench_summary.hpp"
#include "kaz_summary/comparison.hpp"
#include "progress.hpp"

namespace kaz_tool {
namespace {

namespace knapsack = kaz_challenges::knapsack;
namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;
using kaz_summary::BenchSummary;
using kaz_summary::ComparedPlugin;
using kaz_summary::Comparison;
using kaz_summary::batch_header;

const std::string bench_footer = R"(
Instances, one of:
  --track T --seeds K   generated instances with indices 0 to K-1. The seed of index i is
                        --first-seed read as a little-endian 256-bit number (its first byte
                        least significant) plus i: from the default all-zero seed, index 1 is
                        0100..00 and index 256 is 0001..00. `kaz solve --seed` with that seed
                        and the same track reproduces one line.
  --instances DIR       every file of DIR not starting with '.', in name order, index i being
                        the i-th; each is a JSON challenge or a QKP instance (detected as in
                        `kaz solve`). --best-known tables are matched by file name without its
                        extension (jeu_100_25_1.txt -> jeu_100_25_1); of two rows for the same
                        instance the larger value counts.

--jobs worker processes solve the instances, each loading the plug-in once and making (or
reading) one instance after another itself. Every solve starts from the plug-in's metering
globals as they were when it was loaded, so each line is what a fresh `kaz solve` of that
instance reports. A worker that crashes, runs out of fuel or time, or keeps memory after a
solve is replaced; only that instance's line tells of it. Writes one JSON object per line, in
index order (the same lines whatever --jobs is, but for wall time):
  index, seed, track          generated instances
  index, instance, file,      literature instances; density_pct comes from the best-known
  num_items, density_pct      table (null without a row)
  status ... plugin           the fields of `kaz solve` (see kaz solve --help) but the item
                              list; the solution text holds the same selection
  best_known, gap_pct         literature instances: 100 * (best - value) / best, or null
  wall_seconds                time of the solve, from its instance being ready to its end
Whatever happens to one instance is its line, never the end of the batch: a file that cannot
be read gets status "unreadable", an instance that does not fit in memory "too_large", each
with the reason in error; a plug-in that crashes, runs out of fuel, time or memory gets the
status `kaz solve` reports. While an instance is unfinished, the results after it wait, at
most )" + std::to_string(kaz_host::results_window_per_job) + R"( x --jobs of them: past that no new instance starts until it is done
(so one that hangs without --timeout holds up the batch, not all of memory).
--jobs is lowered, with a note, to what the limits on open files (ulimit -n) and on this
user's processes (ulimit -u) allow.
--out FILE must not exist (--overwrite replaces it) and must not be one of the inputs (the
plug-in, an instance, a table) nor lie in the --instances folder; it is locked while the run
writes it, so a second run on the same file stops at once. It is created only once every
input has been checked.
--shard I/N runs only the indices i with i mod N = I, writing the same lines an unsharded run
would for them; the shards' outputs, concatenated and sorted by index, are the unsharded output.

A summary goes to standard error at the end (counts by status, value and fuel figures, and for
literature instances the mean and worst gap by n and density), and progress while it runs: a
bar on a terminal, otherwise a line every 5 seconds.

SIGINT (Ctrl-C) or SIGTERM stops the solves at once: every line written is whole, the results
finished by then are all written, and the exit status is 130.
Exit status: 0 when every line was written, whatever the statuses in them; 1 when the lines
could not be written or the batch could not run; 2 for bad input (an --out refused among
it); 130 when stopped.)";

kaz_host::Shard parse_shard(const std::string& text) {
    std::size_t slash = text.find('/');
    if (slash == std::string::npos)
        throw UsageError("--shard must be I/N with 0 <= I < N, such as 0/3, got '" + text + "'");
    kaz_host::Shard shard;
    std::string_view all = text;
    shard.count = parse_integer("--shard N", all.substr(slash + 1), IntegerRange{1, UINT64_MAX});
    shard.shard = parse_integer("--shard I", all.substr(0, slash), IntegerRange{0, shard.count - 1});
    return shard;
}

std::vector<fs::path> instance_files(const std::string& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        throw UsageError("--instances " + dir + " is not a folder" +
                         (ec ? ": " + ec.message() : std::string()));
    std::vector<fs::path> files;
    fs::directory_iterator it(dir, ec);
    if (ec) throw UsageError("cannot list --instances " + dir + ": " + ec.message());
    for (const fs::directory_entry& entry : it) {
        std::string name = entry.path().filename().string();
        if (name.starts_with('.') || !fs::is_regular_file(entry.path(), ec)) continue;
        files.push_back(entry.path());
    }
    if (files.empty()) throw UsageError("--instances " + dir + " holds no instance files");
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() < b.filename().string();
    });
    return files;
}

// A note on standard error, such as why fewer jobs run than asked for.
void note(const std::string& text) {
    write_output(STDERR_FILENO, "kaz bench: " + text + "\n", "a note");
}

// An unnamed scratch file, gone when closed.
class Spool {
public:
    Spool() : file_(std::tmpfile()) {
        if (!file_) throw OutputError(std::string("cannot make a scratch file: ") +
                                      std::strerror(errno));
    }
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    Spool(Spool&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
    ~Spool() {
        if (file_) std::fclose(file_);
    }
    int fd() const { return fileno(file_); }
    void rewind() const { std::rewind(file_); }
    // The next line, its line feed included; empty at the end.
    std::string line() const {
        std::string text;
        for (int c; (c = std::getc(file_)) != EOF;) {
            text += static_cast<char>(c);
            if (c == '\n') break;
        }
        return text;
    }

private:
    std::FILE* file_;
};

// The next line of a spool, read once both as text and as a record.
struct SpoolLine {
    std::string text;  // empty at the end
    nlohmann::json record;
    std::uint64_t index = 0;

    void read(const Spool& spool) {
        text = spool.line();
        if (text.empty()) return;
        record = nlohmann::json::parse(text);
        index = record["index"].get<std::uint64_t>();
    }
};

// The lines of several plug-ins' batches, each in index order, merged into index order, then
// plug-in order. A batch cut short by a stop lacks the later indices.
void merge_batches(const std::vector<Spool>& spools, int fd, Comparison& comparison) {
    for (const Spool& spool : spools) spool.rewind();
    std::vector<SpoolLine> next(spools.size());
    for (std::size_t p = 0; p < spools.size(); ++p) next[p].read(spools[p]);
    while (!next[0].text.empty()) {
        const std::uint64_t index = next[0].index;
        for (std::size_t p = 0; p < spools.size(); ++p) {
            if (next[p].text.empty() || next[p].index != index) continue;
            write_output(fd, next[p].text, "the result lines");
            comparison.add(next[p].record);
            next[p].read(spools[p]);
        }
    }
}

// The instances of a bench, had in the worker processes. The fields that name an instance
// are known here too, for the line of one whose worker died before it had it.
class BenchInstances : public kaz_host::InstanceSource {
public:
    virtual ordered_json identity(std::uint64_t index) const = 0;
    virtual const kaz_host::BestKnown* best(std::uint64_t) const { return nullptr; }

protected:
    // The line gets the mark after its value (bench_record).
    void note_value_may_wrap(ordered_json& identity) const {
        if (current_->value_may_wrap()) identity["value_may_wrap"] = true;
    }
    // The instance in hand; released before the next is made, so that two never coexist.
    std::optional<knapsack::Challenge> current_;
};

class GeneratedInstances : public BenchInstances {
public:
    GeneratedInstances(const knapsack::Seed& first, const knapsack::Track& track)
        : first_(first), track_(track), track_text_(knapsack::track_to_text(track)) {}

    ordered_json identity(std::uint64_t index) const override {
        return {{"index", index},
                {"seed", knapsack::seed_to_hex(knapsack::batch_seed(first_, index))},
                {"track", track_text_}};
    }

    const knapsack::Challenge& instance(std::uint64_t index, ordered_json& identity) override {
        identity = this->identity(index);
        current_.reset();
        current_ = knapsack::generate_instance(knapsack::batch_seed(first_, index), track_);
        note_value_may_wrap(identity);
        return *current_;
    }

private:
    knapsack::Seed first_;
    knapsack::Track track_;
    std::string track_text_;
};

class LiteratureInstances : public BenchInstances {
public:
    LiteratureInstances(const std::vector<fs::path>& files, const kaz_host::BestKnownTable& table)
        : files_(files), table_(table) {}

    std::vector<fs::path> files() const override { return files_; }

    const kaz_host::BestKnown* best(std::uint64_t index) const override {
        auto row = table_.find(files_[index].stem().string());
        return row == table_.end() ? nullptr : &row->second;
    }

    ordered_json identity(std::uint64_t index) const override {
        const fs::path& file = files_[index];
        const kaz_host::BestKnown* known = best(index);
        return {{"index", index},
                {"instance", file.stem().string()},
                {"file", file.string()},
                {"challenge_sha256", nullptr},
                {"num_items", nullptr},
                {"density_pct", known ? ordered_json(known->density_pct) : ordered_json(nullptr)}};
    }

    const knapsack::Challenge& instance(std::uint64_t index, ordered_json& identity) override {
        identity = this->identity(index);
        current_.reset();
        const std::string file = files_[index].string();
        try {
            identity["challenge_sha256"] = challenge_file_sha256(file);
            current_ = read_challenge(file, ChallengeFormat::detect);
        } catch (const UsageError& e) {
            throw kaz_host::InstanceError("unreadable", e.what());
        }
        identity["num_items"] = current_->num_items;
        note_value_may_wrap(identity);
        return *current_;
    }

private:
    const std::vector<fs::path>& files_;
    const kaz_host::BestKnownTable& table_;
};

// "plugin_index" right after "index".
ordered_json with_plugin_index(ordered_json identity, std::size_t plugin_index) {
    ordered_json out;
    for (auto& [key, value] : identity.items()) {
        out[key] = value;
        if (key == "index") out["plugin_index"] = plugin_index;
    }
    return out;
}

// This process's side of one plug-in's batch: each result made into its line as it comes,
// the lines written in index order, the summary (if any) kept, the progress shown. Lines are
// written once per round of the batch (at each progress call), each whole.
// `plugin_index`: set when several plug-ins are compared. `done_before`: solves of earlier
// batches, for the progress of one plug-in of several.
class BenchOutput : public kaz_host::BatchListener {
public:
    BenchOutput(int fd, const kaz_host::SolveSettings& settings, const BenchInstances& instances,
                bool literature, std::optional<std::size_t> plugin_index, BenchSummary* summary,
                Progress& progress, std::size_t done_before)
        : fd_(fd),
          terminal_(isatty(fd) == 1),
          settings_(settings),
          instances_(instances),
          literature_(literature),
          plugin_index_(plugin_index),
          summary_(summary),
          progress_(progress),
          done_before_(done_before) {}

    std::string line(const kaz_host::InstanceResult& result) {
        ordered_json identity =
            result.identity ? *result.identity : instances_.identity(result.index);
        if (plugin_index_) identity = with_plugin_index(std::move(identity), *plugin_index_);
        ordered_json record =
            result.problem_status
                ? unsolved_record(std::move(identity), *result.problem_status, result.problem)
                : bench_record(std::move(identity), settings_, *result.outcome, literature_,
                               instances_.best(result.index), result.wall_seconds);
        std::string text = kaz_host::report_line(record);
        // For the summary, which takes the records in index order.
        if (summary_) records_.emplace(result.index, std::move(record));
        return text;
    }

    void result(std::uint64_t index, std::string_view line) override {
        pending_.append(line);
        if (!summary_) return;
        auto record = records_.find(index);
        summary_->add(record->second);
        records_.erase(record);
    }
    void progress(std::size_t finished, std::size_t) override {
        flush();
        progress_.update(done_before_ + finished);
    }

    void flush() {
        if (pending_.empty()) return;
        // Lines on the same terminal as the bar start where the bar was.
        if (terminal_) progress_.clear();
        std::string lines = std::move(pending_);
        pending_.clear();
        write_output(fd_, lines, "the result lines");
    }

private:
    int fd_;
    bool terminal_;
    const kaz_host::SolveSettings& settings_;
    const BenchInstances& instances_;
    bool literature_;
    std::optional<std::size_t> plugin_index_;
    BenchSummary* summary_;
    Progress& progress_;
    std::size_t done_before_;
    std::map<std::uint64_t, ordered_json> records_;
    std::string pending_;
};

// The batch of one plug-in of the --plugin list, its lines to `fd`.
kaz_host::BatchRun run_plugin(const BenchOptions& options, const kaz_host::BatchIndices& indices,
                              BenchInstances& instances, bool literature,
                              std::size_t plugin_index, int fd, BenchSummary* summary,
                              Progress& progress) {
    kaz_host::SolveSettings settings = options.run.settings();
    settings.plugin = options.run.plugins[plugin_index];
    std::optional<std::size_t> compared;
    if (options.run.plugins.size() > 1) compared = plugin_index;
    BenchOutput output(fd, settings, instances, literature, compared, summary, progress,
                       plugin_index * indices.size());
    kaz_host::ResultFormatter format = [&](const kaz_host::InstanceResult& result) {
        return output.line(result);
    };
    kaz_host::BatchRun run;
    try {
        run = kaz_host::run_solve_batch(indices, options.jobs, settings, instances, format,
                                        output);
    } catch (...) {
        // What finished is written all the same, unless writing is what failed.
        try {
            output.flush();
        } catch (...) {
        }
        throw;
    }
    output.flush();
    return run;
}

}  // namespace

BenchCommand::BenchCommand(CLI::App& command) {
    command.footer(bench_footer);
    CLI::Option* track =
        command
            .add_option("--track", options_.track,
                        "Track of the generated instances, e.g. num_items=200,density=25")
            ->type_name("T");
    CLI::Option* seeds =
        add_integer_option(
            command, "--seeds", IntegerRange{},
            [this](std::uint64_t count) { options_.seeds = count; },
            "Number of instances to generate")
            ->type_name("K");
    CLI::Option* first =
        command
            .add_option("--first-seed", options_.first_seed,
                        "Seed of index 0, 64 hex digits; index i gets this plus i")
            ->type_name("HEX64")
            ->capture_default_str();
    instances_ = command
                     .add_option("--instances", options_.instances_dir,
                                 "Solve every file of this folder instead, in name order")
                     ->type_name("DIR");
    command
        .add_option("--best-known", options_.best_known,
                    "CSV table with the columns instance, n, density_pct, best_known; may be "
                    "given several times")
        ->type_name("CSV")
        ->allow_extra_args(false)
        ->needs(instances_);
    add_jobs_option(command, options_.jobs);
    command
        .add_option("--shard", options_.shard,
                    "Run only the indices i with i modulo N equal to I")
        ->type_name("I/N")
        ->capture_default_str();
    CLI::Option* out = add_text_option(command, "-o,--out", options_.out_file,
                                       "Write the lines to this new file instead of stdout")
                           ->type_name("FILE");
    command.add_flag("--overwrite", options_.overwrite, "Let --out replace an existing file")
        ->needs(out);
    add_run_options(command, options_.run, true);
    instances_->excludes(track)->excludes(seeds)->excludes(first);
    track->needs(seeds);
    seeds->needs(track);
    first->needs(track);
}

int BenchCommand::run() {
    const bool literature = instances_->count() > 0;
    if (!literature && options_.track.empty())
        throw UsageError("give the instances: --track T with --seeds K, or --instances DIR");
    const kaz_host::Shard shard = parse_shard(options_.shard);

    kaz_host::BatchIndices indices{0, shard};
    std::vector<fs::path> files;
    kaz_host::BestKnownTable best_known;
    std::unique_ptr<BenchInstances> instances;
    if (literature) {
        files = instance_files(options_.instances_dir);
        for (const std::string& table : options_.best_known) {
            try {
                kaz_host::read_best_known(table, best_known);
            } catch (const kaz_host::BestKnownError& e) {
                throw UsageError(std::string("--best-known ") + e.what());
            }
        }
        indices.total = files.size();
        instances = std::make_unique<LiteratureInstances>(files, best_known);
    } else {
        knapsack::Track track = parse_track(options_.track);
        std::optional<knapsack::Seed> first = knapsack::seed_from_hex(options_.first_seed);
        if (!first)
            throw UsageError("--first-seed must be exactly 64 hex digits (the 32 seed bytes), "
                             "got '" + options_.first_seed + "'");
        indices.total = options_.seeds;
        instances = std::make_unique<GeneratedInstances>(*first, track);
    }

    // A plug-in that does not load fails here, before any work, not in every worker; and in
    // a confined child process, so that nothing of it runs in this one.
    const std::vector<std::string>& plugins = options_.run.plugins;
    for (const std::string& plugin : plugins)
        kaz_host::check_plugin(plugin, options_.run.sandbox, options_.run.timeout_seconds);
    options_.run.plugin = plugins.front();

    // Only once every input is known to be good is --out created or emptied.
    std::optional<OutFile> out;
    if (options_.out_file) {
        std::vector<std::string> inputs(plugins.begin(), plugins.end());
        for (const fs::path& file : files) inputs.push_back(file.string());
        inputs.insert(inputs.end(), options_.best_known.begin(), options_.best_known.end());
        std::vector<std::string> folders;
        if (literature) folders.push_back(options_.instances_dir);
        out.emplace(*options_.out_file, options_.overwrite, inputs, folders);
    }
    const int fd = out ? out->fd() : STDOUT_FILENO;

    // A bench worker solves in its own process.
    options_.jobs = jobs_the_limits_allow("bench", options_.jobs, 1);
    // Every write is checked, so a reader that went away is told of as such, not by a
    // signal that ends kaz without a word.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGPIPE, &ignore, nullptr) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot ignore SIGPIPE");

    Progress progress(indices.size() * plugins.size(), isatty(STDERR_FILENO) == 1);
    kaz_host::BatchRun run;
    std::string summary;
    try {
        if (plugins.size() == 1) {
            BenchSummary figures(literature);
            run = run_plugin(options_, indices, *instances, literature, 0, fd, &figures, progress);
            summary = figures.text(indices.size(), progress.elapsed_seconds(), options_.jobs,
                                   run.interrupted);
        } else {
            // One batch per plug-in, each with every job, into scratch files merged after.
            std::vector<Spool> spools;
            std::vector<ComparedPlugin> compared;
            for (std::size_t p = 0; p < plugins.size() && !run.interrupted; ++p) {
                spools.emplace_back();
                run = run_plugin(options_, indices, *instances, literature, p, spools.back().fd(),
                                 nullptr, progress);
            }
            for (const std::string& plugin : plugins)
                compared.push_back({plugin, kaz_host::file_sha256(plugin)});
            Comparison comparison(literature, compared);
            progress.clear();
            merge_batches(spools, fd, comparison);
            summary = batch_header(indices.size(), indices.size(), progress.elapsed_seconds(),
                                   options_.jobs, run.interrupted) +
                      comparison.text();
        }
    } catch (...) {
        progress.clear();
        throw;
    }
    progress.clear();
    if (out) out->close();
    if (run.workers_refused)
        note("the system would start only " + std::to_string(run.jobs) + " of the " +
             std::to_string(options_.jobs) + " worker processes; that many ran at a time");
    write_output(STDERR_FILENO, summary, "the summary");
    return run.interrupted ? 130 : 0;
}

}  // namespace kaz_tool
