/*
 * Runs the bench command: it turns the options into a run definition, solves the chosen instances
 * with each plug-in and writes one JSON line per solve, then a summary. An instance source makes
 * or reads challenges for the keeper processes, and a BenchOutput turns each result into its line,
 * which is written in index order. A single plug-in writes straight to the output; several write
 * to scratch files that are merged by index and then plug-in. A Comparison gathers the same
 * records, lines kept by a resumed run included, for the closing summary.
 */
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
#include "index_list.hpp"
#include "inputs.hpp"
#include "out_file.hpp"
#include "resume.hpp"
#include "run_identity.hpp"
#include "summary_file.hpp"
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
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
using kaz_summary::ComparedPlugin;
using kaz_summary::Comparison;
using kaz_summary::batch_header;

// Built as a string rather than a plain literal because the size of the results window is spliced
// in from its constant, so the help follows a change of that number.
const std::string bench_footer = R"(
Instances, one of:
  --track T --seeds K   generated instances with indices 0 to K-1. The seed of index i is
                        --first-seed read as a little-endian 256-bit number (its first byte
                        least significant) plus i: from the default all-zero seed, index 1 is
                        0100..00 and index 256 is 0001..00. `kaz solve --seed` with that seed
                        and the same track reproduces one line.
  --instances DIR       every file of DIR not starting with '.', in name order, index i being
                        the i-th; each is a JSON challenge or a QKP instance (detected as in
                        `kaz solve`), plain or gzip-compressed. --best-known tables are matched
                        by file name without its extension, nor .gz (jeu_100_25_1.txt and
                        jeu_100_25_1.txt.gz -> jeu_100_25_1); of two rows for the same
                        instance the larger value counts.

--jobs keeper processes solve the instances, each making (or reading) one instance after
another and handing it, read-only, to a fresh plug-in process that loads the plug-in, solves
and ends; the keeper evaluates the reported items against its own copy. So each line is what
a fresh `kaz solve` of that instance reports, whatever the plug-in did on another. Writes one
JSON object per line, in index order (the same lines whatever --jobs is, but for wall time):
  index                       the instance's index
  run, shard, instances       the run's identity: the SHA-256 of what defines the run (the
                              instances, each plug-in's SHA-256, fuel, timeout, memory limit,
                              hyperparameters, sandbox on or off), "I/N" of --shard (null for
                              a whole run) and the run's number of instances
  seed, track                 generated instances
  instance, file,             literature instances; density_pct comes from the best-known
  num_items, density_pct      table (null without a row)
  status ... plugin           the fields of `kaz solve` (see kaz solve --help) but the item
                              list; the solution text holds the same selection
  best_known, gap_pct         literature instances: 100 * (best - value) / best, or null
  wall_seconds                time of the solve, from handing the instance over to the
                              plug-in process's report of the call (or its end)
Whatever happens to one instance is its line, never the end of the batch: a file that cannot
be read gets status "unreadable", an instance that does not fit in memory "too_large", each
with the reason in error; a plug-in that crashes, runs out of fuel, time or memory gets the
status `kaz solve` reports. While an instance is unfinished, the results after it wait, at
most )" + std::to_string(kaz_host::results_window_per_job) + R"( x --jobs of them: past that no new instance starts until it is done
(so one that hangs without --timeout holds up the batch, not all of memory).
--jobs is lowered, with a note, to what the limits on open files (ulimit -n) and on this
user's processes (ulimit -u) allow.
--out FILE must not exist (--overwrite replaces it, --resume adds to it) and must not be one
of the inputs (the plug-in, an instance, a table) nor lie in the --instances folder; it is
locked while the run writes it, so a second run on the same file stops at once. It is
created only once every input has been checked.
--shard I/N runs only the indices i with i mod N = I, writing the lines an unsharded run
would for them but for their shard; `kaz merge` of every shard's output checks that none is
missing or doubled and writes the unsharded run's lines. --indices LIST (such as 3,7,10-19)
runs only those indices, of the shard if one is given, each line numbered as in the whole run.
--resume keeps the lines of this same run already in --out (a run stopped, killed or cut short
by a time limit), cuts off an unfinished last line, runs exactly the indices that lack a line,
holes included, and appends theirs; a file of another run or shard is refused, naming what
differs. The summary then covers the whole file.

A summary goes to standard error at the end (counts by status, value and fuel figures, for
literature instances the mean and worst gap by n and density, and for a comparison each
plug-in against the first), and progress while it runs: a bar on a terminal, otherwise a
line every 5 seconds; none with --no-progress, nor when the lines themselves go to that
terminal (no --out), where they show the progress. --summary-json FILE writes the summary as
one JSON object as well:
  command "bench", run, shard, instances, lines (in the output, kept ones included), kept,
  interrupted, seconds, jobs, plugins (each one's "plugin", "plugin_sha256", "lines",
  "status", "value", "fuel", "value_may_wrap", and for literature instances "gaps" and
  "without_best_known"), against_first (for each later plug-in: "plugin_index", "wins",
  "ties", "losses", "valued", "mean_relative_difference", "interval_low", "interval_high"
  (fractions), "fuel_ratio", "wall_ratio") and, for literature instances, gaps side by side.
`kaz merge` writes the same of several files.

SIGINT (Ctrl-C) or SIGTERM stops the solves at once: every line written is whole, the results
finished by then are all written, and the exit status is 130.
Exit status: 0 when every line was written, whatever the statuses in them; 1 when the lines
could not be written or the batch could not run; 2 for bad input (an --out refused among
it); 130 when stopped.)";

// The position of a file in the returned list is its instance index, so filtering and order here
// decide what indices, shards and resumed runs refer to. Subfolders are not entered.
std::vector<fs::path> instance_files(const std::string& dir) {
    std::error_code ec;
    // A path that merely is no folder leaves the error code clear, and the message then ends
    // without a system reason.
    if (!fs::is_directory(dir, ec))
        throw UsageError("--instances " + dir + " is not a folder" +
                         (ec ? ": " + ec.message() : std::string()));
    std::vector<fs::path> files;
    fs::directory_iterator it(dir, ec);
    if (ec) throw UsageError("cannot list --instances " + dir + ": " + ec.message());
    for (const fs::directory_entry& entry : it) {
        std::string name = entry.path().filename().string();
        // The file check follows symbolic links, so a link to a regular file is taken, while
        // folders, sockets and names starting with a dot are passed over.
        if (name.starts_with('.') || !fs::is_regular_file(entry.path(), ec)) continue;
        files.push_back(entry.path());
    }
    if (files.empty()) throw UsageError("--instances " + dir + " holds no instance files");
    // Directory iteration has no set order, so sorting is what makes the indices repeatable. The
    // names are compared byte by byte, not as numbers: a10.txt comes before a2.txt.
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
    // tmpfile gives a file that the system removes when it is closed or the process ends normally,
    // so there is no name to clean up on an error path.
    Spool() : file_(std::tmpfile()) {
        if (!file_) throw OutputError(std::string("cannot make a scratch file: ") +
                                      std::strerror(errno));
    }
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    // Leaves the source without a file, so that a growing vector of spools can move its elements
    // without the old ones closing the stream. The descriptor number stays the same across the
    // move.
    Spool(Spool&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
    ~Spool() {
        if (file_) std::fclose(file_);
    }
    // Batches write through this descriptor, past the stream's buffer, and reading goes through
    // the stream. The two must not be mixed: finish the writing, call rewind, then read.
    int fd() const { return fileno(file_); }
    // After the writes the shared file offset stands at the end, so line would find nothing
    // without this.
    void rewind() const { std::rewind(file_); }
    // The next line, its line feed included; empty at the end.
    std::string line() const {
        // A last line without a line feed is returned as it stands, and the call after it returns
        // an empty string.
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

    // At the end of the spool the record and index keep their former contents, so callers must
    // look at text before using either. A line that is not JSON, or whose index is not a number,
    // throws.
    void read(const Spool& spool) {
        text = spool.line();
        if (text.empty()) return;
        record = nlohmann::json::parse(text);
        index = record["index"].get<std::uint64_t>();
    }
};

// The lines of several plug-ins' batches, each in index order, merged into index order, then
// plug-in order; returns how many indices had a line. A batch cut short by a stop lacks the
// later indices, and in a resumed run each plug-in may lack others.
std::size_t merge_batches(const std::vector<Spool>& spools, int fd, Comparison& comparison) {
    // A merge with one line of lookahead per spool, so memory use does not grow with the number of
    // lines. It relies on each spool being in rising index order already.
    for (const Spool& spool : spools) spool.rewind();
    std::vector<SpoolLine> next(spools.size());
    for (std::size_t p = 0; p < spools.size(); ++p) next[p].read(spools[p]);
    std::size_t indices = 0;
    for (;;) {
        // Finds the smallest index still waiting. If plug-in 0 has lines for 0 and 2 and plug-in 1
        // for 0 and 1, the rounds are 0, 1 and 2: four lines are written and 3 is returned.
        std::optional<std::uint64_t> index;
        for (const SpoolLine& line : next)
            if (!line.text.empty() && (!index || line.index < *index)) index = line.index;
        if (!index) return indices;
        ++indices;
        for (std::size_t p = 0; p < spools.size(); ++p) {
            // A plug-in without a line for this index keeps its waiting line for a later round.
            if (next[p].text.empty() || next[p].index != *index) continue;
            // The text goes out exactly as the batch wrote it, and the parsed record serves the
            // comparison alone, so merging cannot alter a line.
            write_output(fd, next[p].text, "the result lines");
            comparison.add(next[p].record);
            next[p].read(spools[p]);
        }
    }
}

// The instances of a bench, had in the keeper processes. The fields that name an instance
// are known here too, for the line of one whose keeper died before it had it.
class BenchInstances : public kaz_host::InstanceSource {
public:
    // Must work without the instance at hand, since BenchOutput calls it in this process for a
    // result that came back without an identity.
    virtual ordered_json identity(std::uint64_t index) const = 0;
    virtual const kaz_host::BestKnown* best(std::uint64_t) const { return nullptr; }

protected:
    // The line gets the mark after its value (bench_record).
    void note_value_may_wrap(ordered_json& identity) const {
        // Needs current_ to be set, so instance calls it last. The key is added only when true,
        // and a reader takes its absence as false.
        if (current_->value_may_wrap()) identity["value_may_wrap"] = true;
    }
    // The instance in hand; released before the next is made, so that two never coexist.
    std::optional<knapsack::Challenge> current_;
};

class GeneratedInstances : public BenchInstances {
public:
    // The track's text is made once here, as it is the same in each line.
    GeneratedInstances(const knapsack::Seed& first, const knapsack::Track& track)
        : first_(first), track_(track), track_text_(knapsack::track_to_text(track)) {}

    ordered_json identity(std::uint64_t index) const override {
        return {{"index", index},
                {"seed", knapsack::seed_to_hex(knapsack::batch_seed(first_, index))},
                {"track", track_text_}};
    }

    const knapsack::Challenge& instance(std::uint64_t index, ordered_json& identity) override {
        // The identity is filled in before the instance is made, so it already names the instance
        // if the making throws.
        identity = this->identity(index);
        current_.reset();
        // The seed depends on the first seed and the index alone, so an instance can be made in
        // whichever keeper process gets it, in any order, with the same result.
        current_ = knapsack::generate_instance(knapsack::batch_seed(first_, index), track_);
        note_value_may_wrap(identity);
        return *current_;
    }

private:
    knapsack::Seed first_;
    knapsack::Track track_;
    std::string track_text_;
};

// `digests`: the files' digests as the run's identity took them, before any was solved.
class LiteratureInstances : public BenchInstances {
public:
    // Keeps references, not copies: the three containers must outlive this object and must not
    // change while it is in use. BenchCommand::run declares them before the pointer that owns it
    // and has filled them by then.
    LiteratureInstances(const std::vector<fs::path>& files, const kaz_host::BestKnownTable& table,
                        const std::vector<InstanceFile>& digests)
        : files_(files), table_(table), digests_(digests) {}

    // Looks the file up by its instance name, not its path. The pointer leads into the table and
    // is null when the table has no row for it.
    const kaz_host::BestKnown* best(std::uint64_t index) const override {
        auto row = table_.find(kaz_host::instance_name(files_[index]));
        return row == table_.end() ? nullptr : &row->second;
    }

    // The null fields hold places: ordered_json keeps the order of insertion, so when instance
    // assigns the digest and the number of items later, they land here and not at the end of the
    // line. In the line of an instance that was never read they stay null.
    ordered_json identity(std::uint64_t index) const override {
        const fs::path& file = files_[index];
        const kaz_host::BestKnown* known = best(index);
        return {{"index", index},
                {"instance", kaz_host::instance_name(file)},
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
            // Listed as a regular file: anything else now was put in its place.
            kaz_host::ChallengeFile read =
                read_digested_challenge(file, ChallengeFormat::detect, true);
            // Compares with the digest taken when the run was defined, so a line cannot be
            // recorded under a run identity that covers other contents. A file that had no digest
            // then, because it could not be read, does not match either, even if it has become
            // readable since.
            if (read.sha256 != digests_[index].sha256)
                throw UsageError("challenge file " + file +
                                 " changed while the bench ran: it is no longer the file the "
                                 "run was started with");
            // Set after the comparison, so the line of a changed file keeps a null digest instead
            // of showing one that does not belong to the run.
            identity["challenge_sha256"] = std::move(read.sha256);
            current_ = std::move(read.challenge);
        } catch (const UsageError& e) {
            // Turns the failure, the changed file above included, into a problem of this one
            // instance with its own status, where a UsageError would be an error of the whole
            // command.
            throw kaz_host::InstanceError("unreadable", e.what());
        }
        identity["num_items"] = current_->num_items;
        note_value_may_wrap(identity);
        return *current_;
    }

private:
    const std::vector<fs::path>& files_;
    const kaz_host::BestKnownTable& table_;
    const std::vector<InstanceFile>& digests_;
};

// Right after "index": "plugin_index" when several plug-ins are compared, then the run's
// identity.
ordered_json line_identity(ordered_json identity, std::optional<std::size_t> plugin_index,
                           const ordered_json& run) {
    // Rebuilds the object because ordered_json would append new keys at the end. From index, seed
    // and track it makes index, plugin_index, the run's fields, seed, track. An identity without
    // an index key would get none of the additions.
    ordered_json out;
    for (auto& [key, value] : identity.items()) {
        out[key] = value;
        if (key != "index") continue;
        if (plugin_index) out["plugin_index"] = *plugin_index;
        for (auto& [run_key, run_value] : run.items()) out[run_key] = run_value;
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
    // The settings, instances, run fields and progress are held by reference and must outlive this
    // object. summary may be null, in which case no records are kept.
    BenchOutput(int fd, const kaz_host::SolveSettings& settings, const BenchInstances& instances,
                bool literature, std::optional<std::size_t> plugin_index,
                const ordered_json& run, Comparison* summary, Progress& progress,
                std::size_t done_before)
        : fd_(fd),
          settings_(settings),
          instances_(instances),
          literature_(literature),
          plugin_index_(plugin_index),
          run_(run),
          summary_(summary),
          progress_(progress),
          done_before_(done_before) {}

    // Called as the batch's formatter when a result comes in, which may be well before the lines
    // ahead of it are done. It only makes the text; result queues it once its turn has come.
    std::string line(const kaz_host::InstanceResult& result) {
        ordered_json identity =
            result.identity ? *result.identity : instances_.identity(result.index);
        identity = line_identity(std::move(identity), plugin_index_, run_);
        // A result holds either a problem status or an outcome, and the outcome is dereferenced
        // without a check when there is no problem status.
        ordered_json record =
            result.problem_status
                ? unsolved_record(std::move(identity), *result.problem_status, result.problem)
                : bench_record(std::move(identity), settings_, *result.outcome, literature_,
                               instances_.best(result.index), result.outcome->wall_seconds);
        std::string text = kaz_host::report_line(record);
        // For the summary, which takes the records in index order.
        if (summary_) records_.emplace(result.index, std::move(record));
        return text;
    }

    // line must have run for this index before, as the record it parked is used here without
    // checking that it was found. Erasing it keeps the map down to the results still waiting for
    // their turn.
    void result(std::uint64_t index, std::string_view line) override {
        pending_.append(line);
        ++lines_;
        if (!summary_) return;
        auto record = records_.find(index);
        summary_->add(record->second);
        records_.erase(record);
    }
    // Writes what has gathered since the last call in one go, instead of one write per line. The
    // count is shifted by the earlier batches, so the progress of several plug-ins runs on as one.
    void progress(std::size_t finished, std::size_t) override {
        flush();
        progress_.update(done_before_ + finished);
    }

    std::size_t lines() const { return lines_; }

    void flush() {
        if (pending_.empty()) return;
        // The buffer is emptied before the write, not after: if the write throws, a second flush
        // from run_plugin's error path finds nothing and does not send the same lines twice. The
        // clear is needed because a moved-from string has unspecified contents.
        std::string lines = std::move(pending_);
        pending_.clear();
        write_output(fd_, lines, "the result lines");
    }

private:
    int fd_;
    const kaz_host::SolveSettings& settings_;
    const BenchInstances& instances_;
    bool literature_;
    std::optional<std::size_t> plugin_index_;
    const ordered_json& run_;
    Comparison* summary_;
    Progress& progress_;
    std::size_t done_before_;
    std::map<std::uint64_t, ordered_json> records_;
    std::string pending_;
    std::size_t lines_ = 0;
};

// One plug-in's batch: how it ended, and how many lines it wrote.
struct PluginRun {
    kaz_host::BatchRun batch;
    std::size_t lines = 0;
};

// The batch of one plug-in of the --plugin list, its lines to `fd`. `done_before`: solves of
// the plug-ins before it, for the progress.
PluginRun run_plugin(const BenchOptions& options, const kaz_host::BatchIndices& indices,
                     BenchInstances& instances, bool literature, std::size_t plugin_index,
                     const ordered_json& run_stamp, int fd, Comparison* summary,
                     Progress& progress, std::size_t done_before) {
    // A copy, so that setting this batch's plug-in leaves the options untouched for the next one.
    kaz_host::SolveSettings settings = options.run.settings();
    settings.plugin = options.run.plugins[plugin_index];
    std::optional<std::size_t> compared;
    // With a single plug-in the lines carry no plugin_index, and Comparison::add files them under
    // plug-in 0.
    if (options.run.plugins.size() > 1) compared = plugin_index;
    BenchOutput output(fd, settings, instances, literature, compared, run_stamp, summary,
                       progress, done_before);
    // The lambda refers to output, so the formatter must not be used after this function returns.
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
            // Lines that finished before the failure still go out. If writing was what failed, the
            // buffer is already empty; an error from this second attempt is swallowed so that the
            // first one is what gets rethrown.
            output.flush();
        } catch (...) {
        }
        throw;
    }
    // Picks up lines queued after the last progress call and lets a write error surface before the
    // line count is returned.
    output.flush();
    return {run, output.lines()};
}

// What a line of `index` and `plugin_index` records of the run's definition, for naming what
// differs in a file of another run.
json expected_line(const RunDefinition& definition, const std::optional<knapsack::Seed>& first,
                   std::uint64_t index, std::size_t plugin_index) {
    // Builds the fields under the names the result lines use, with null for limits that are not
    // set, so that the two can be compared field by field.
    json line{{"index", index}, {"instances", definition.instances()}};
    // The first seed is set for generated instances alone, so it also tells the two kinds of run
    // apart.
    if (first) {
        line["track"] = definition.track;
        line["seed"] = knapsack::seed_to_hex(knapsack::batch_seed(*first, index));
    } else if (index < definition.files.size()) {
        const InstanceFile& file = definition.files[index];
        line["instance"] = kaz_host::instance_name(file.name);
        line["challenge_sha256"] = file.sha256 ? json(*file.sha256) : json(nullptr);
    }
    if (plugin_index < definition.plugin_sha256.size())
        line["plugin_sha256"] = definition.plugin_sha256[plugin_index];
    line["fuel"] = definition.fuel;
    line["timeout_seconds"] =
        definition.timeout_seconds ? json(*definition.timeout_seconds) : json(nullptr);
    line["memory_limit_bytes"] =
        definition.memory_limit_bytes ? json(*definition.memory_limit_bytes) : json(nullptr);
    line["hyperparameters"] =
        definition.hyperparameters ? json(*definition.hyperparameters) : json(nullptr);
    line["sandbox"] = definition.sandbox;
    return line;
}

}  // namespace

BenchCommand::BenchCommand(CLI::App& command) {
    // The options are bound to members and to this, so the object must stay where it is until the
    // command line has been parsed and run has been called.
    command.footer(bench_footer);
    CLI::Option* track =
        command
            .add_option("--track", options_.track,
                        "Track of the generated instances, e.g. num_items=200,density=25")
            ->type_name("T");
    // An integer option with its own handler, so the count is stored through a callback instead of
    // by binding the member directly.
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
    // Kept as a member because run later asks whether the option was given, which is what selects
    // literature mode.
    instances_ = command
                     .add_option("--instances", options_.instances_dir,
                                 "Solve every file of this folder instead, in name order")
                     ->type_name("DIR");
    // Each --best-known takes one value, so the argument after it is not swallowed as another
    // table; repeating the option adds more.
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
    add_text_option(command, "--indices", options_.indices,
                    "Run only these indices (of the shard), such as 3,7,10-19")
        ->type_name("LIST");
    CLI::Option* out = add_text_option(command, "-o,--out", options_.out_file,
                                       "Write the lines to this new file instead of stdout")
                           ->type_name("FILE");
    CLI::Option* overwrite =
        command.add_flag("--overwrite", options_.overwrite, "Let --out replace an existing file")
            ->needs(out);
    command
        .add_flag("--resume", options_.resume,
                  "Keep the lines of this run already in --out and run only the missing ones")
        ->needs(out)
        ->excludes(overwrite);
    add_text_option(command, "--summary-json", options_.summary_json,
                    "Write the summary to this file as JSON too")
        ->type_name("FILE");
    add_no_progress_option(command, options_.progress);
    add_run_options(command, options_.run, true);
    // Declared last, as these rules need all the options to exist. --track and --seeds require
    // each other, --first-seed requires --track, and none of the three goes with --instances.
    instances_->excludes(track)->excludes(seeds)->excludes(first);
    track->needs(seeds);
    seeds->needs(track);
    first->needs(track);
}

// The order matters throughout: inputs are read and checked first, then the output is opened, then
// kept lines are taken over, and only then does solving start. A mistake in the arguments
// therefore surfaces before an existing output file is touched.
int BenchCommand::run() {
    const bool literature = instances_->count() > 0;
    if (!literature && options_.track.empty())
        throw UsageError("give the instances: --track T with --seeds K, or --instances DIR");
    const kaz_host::Shard shard = parse_shard(options_.shard);

    // The total is still 0 here and is filled in once the definition knows the number of
    // instances.
    kaz_host::BatchIndices indices{0, shard, std::nullopt};
    RunDefinition definition;
    // Declared before instances, which refers to the files, the table and the definition, so that
    // they are destroyed after it.
    std::vector<fs::path> files;
    kaz_host::BestKnownTable best_known;
    std::unique_ptr<BenchInstances> instances;
    std::optional<knapsack::Seed> first;
    if (literature) {
        files = instance_files(options_.instances_dir);
        // All tables are read into the one map, so their rows are looked up together whichever
        // file they came from.
        for (const std::string& table : options_.best_known) {
            try {
                kaz_host::read_best_known(table, best_known);
            } catch (const kaz_host::BestKnownError& e) {
                throw UsageError(std::string("--best-known ") + e.what());
            }
        }
        definition.literature = true;
        for (const fs::path& file : files) {
            // Records the bare file name, not the folder, so the definition does not hold where
            // the folder lies.
            InstanceFile named{file.filename().string(), std::nullopt};
            try {
                named.sha256 = kaz_host::file_sha256(file);
            } catch (const kaz_host::DigestError&) {
                // Its line says it cannot be read.
            }
            definition.files.push_back(std::move(named));
        }
        // definition.files must be complete at this point: the object keeps a reference to it and
        // looks digests up by index.
        instances = std::make_unique<LiteratureInstances>(files, best_known, definition.files);
    } else {
        knapsack::Track track = parse_track(options_.track);
        first = knapsack::seed_from_hex(options_.first_seed);
        if (!first)
            throw UsageError("--first-seed must be exactly 64 hex digits (the 32 seed bytes), "
                             "got '" + options_.first_seed + "'");
        definition.track = knapsack::track_to_text(track);
        definition.first_seed = knapsack::seed_to_hex(*first);
        definition.seeds = options_.seeds;
        instances = std::make_unique<GeneratedInstances>(*first, track);
    }
    // Has to come before the index list is parsed, as that is checked against the total and the
    // shard held in indices.
    indices.total = definition.instances();
    if (options_.indices) indices.chosen = parse_index_list(*options_.indices, indices);

    // A plug-in that does not load fails here, before any work, not in every worker; and in
    // a confined child process, so that nothing of it runs in this one.
    const std::vector<std::string>& plugins = options_.run.plugins;
    for (const std::string& plugin : plugins)
        kaz_host::check_plugin(plugin, options_.run.sandbox, options_.run.timeout_seconds);
    // A default for code that reads the single plug-in field; run_plugin sets the right one in its
    // own copy for each batch.
    options_.run.plugin = plugins.front();
    // Kept in the order of the --plugin list, since the position is the plug-in's index in the
    // lines, in the comparison and in expected_line.
    for (const std::string& plugin : plugins)
        definition.plugin_sha256.push_back(kaz_host::file_sha256(plugin));
    definition.fuel = options_.run.fuel;
    definition.timeout_seconds = options_.run.timeout_seconds;
    definition.memory_limit_bytes = options_.run.memory_limit_bytes;
    definition.hyperparameters = options_.run.hyperparameters;
    definition.sandbox = options_.run.sandbox.enabled;
    // Taken after the last field of the definition is set. A field added to the definition has to
    // be filled in above this line if it is to count.
    const std::string digest = definition.digest();
    const ordered_json run_stamp = run_fields(digest, shard, indices.total);

    // Only once every input is known to be good is --out created or emptied.
    std::optional<OutFile> out;
    if (options_.out_file) {
        // Gathers what the output must not overwrite: the plug-ins, the instance files and the
        // tables, and for literature runs the folder itself, where a new file would become an
        // instance of the next run.
        std::vector<std::string> inputs(plugins.begin(), plugins.end());
        for (const fs::path& file : files) inputs.push_back(file.string());
        inputs.insert(inputs.end(), options_.best_known.begin(), options_.best_known.end());
        std::vector<std::string> folders;
        if (literature) folders.push_back(options_.instances_dir);
        OutMode mode = options_.resume      ? OutMode::resume
                       : options_.overwrite ? OutMode::overwrite
                                            : OutMode::create;
        out.emplace(*options_.out_file, mode, inputs, folders);
    }
    // Borrowed from out, so it must not be used once out has been closed further down.
    const int fd = out ? out->fd() : STDOUT_FILENO;
    std::optional<SummaryFile> summary_file;
    if (options_.summary_json) {
        // The summary file may not be the result file either, besides the plug-ins and tables.
        std::vector<std::string> refused(plugins.begin(), plugins.end());
        if (options_.out_file) refused.push_back(*options_.out_file);
        refused.insert(refused.end(), options_.best_known.begin(), options_.best_known.end());
        summary_file.emplace(*options_.summary_json, refused);
    }

    std::vector<ComparedPlugin> compared;
    for (std::size_t p = 0; p < plugins.size(); ++p)
        compared.push_back({plugins[p], definition.plugin_sha256[p]});
    // Used for a single plug-in too, where its text is just that plug-in's figures.
    Comparison comparison(literature, compared);
    // Each plug-in starts with the full selection; with --resume each gets its own list of gaps,
    // because a stopped run may have got further with one than with another.
    std::vector<kaz_host::BatchIndices> todo(plugins.size(), indices);
    std::size_t kept_lines = 0;
    if (options_.resume) {
        ResumedRun resumed{digest,        run_stamp["shard"], plugins.size(),
                           indices.total, shard,
                           [&](std::uint64_t index, std::size_t plugin) {
                               return expected_line(definition, first, index, plugin);
                           }};
        // Kept lines go into the same comparison as the new ones, which is how the summary comes
        // to cover the whole file and not just this session.
        KeptLines kept = keep_lines(fd, *options_.out_file, resumed, [&](const json& line) {
            ++kept_lines;
            comparison.add(line);
        });
        std::size_t missing = 0;
        for (std::size_t p = 0; p < plugins.size(); ++p) {
            todo[p] = missing_indices(indices, kept, p);
            missing += todo[p].size();
        }
        note("--resume: " + std::to_string(kept_lines) + " lines of this run kept in " +
             *options_.out_file +
             (kept.torn_bytes > 0 ? " (an unfinished last line of " +
                                        std::to_string(kept.torn_bytes) + " bytes dropped)"
                                  : std::string()) +
             ", " + std::to_string(missing) + " to run");
    }

    // Lowered in the options themselves, so the batches, the summary header and the JSON summary
    // all show the number of jobs actually asked of the system.
    options_.jobs =
        jobs_the_limits_allow("bench", options_.jobs, kaz_host::processes_per_solve_job);
    // Every write is checked, so a reader that went away is told of as such, not by a
    // signal that ends kaz without a word.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGPIPE, &ignore, nullptr) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot ignore SIGPIPE");

    // Counts solves, not instances: 10 indices with 3 plug-ins make 30 steps of progress.
    std::size_t solves = 0;
    for (const kaz_host::BatchIndices& some : todo) solves += some.size();
    Progress progress(solves, progress_shown(options_.progress, fd), "bench");
    PluginRun run;
    std::size_t written = 0;  // indices with a line
    std::string summary;
    try {
        if (plugins.size() == 1) {
            // With one plug-in the lines come out in their final order, so they go straight to the
            // output, the comparison is fed on the way and the lines written equal the indices
            // done.
            run = run_plugin(options_, todo[0], *instances, literature, 0, run_stamp, fd,
                             &comparison, progress, 0);
            written = run.lines;
        } else {
            // One batch per plug-in, each with every job, into scratch files merged after.
            std::vector<Spool> spools;
            std::size_t done_before = 0;
            // Stops after an interrupted batch, so run then holds that batch and its flag decides
            // the exit status. The plug-ins not reached have no spool, and the merge works with
            // those there are.
            for (std::size_t p = 0; p < plugins.size() && !run.batch.interrupted; ++p) {
                // Made even when the plug-in has nothing left to run, which keeps a spool's
                // position equal to its plug-in's index; an empty spool adds nothing to the merge.
                spools.emplace_back();
                if (todo[p].size() == 0) continue;
                // No comparison is passed here, because merge_batches feeds it from the spooled
                // lines; passing it as well would count each record twice.
                run = run_plugin(options_, todo[p], *instances, literature, p, run_stamp,
                                 spools.back().fd(), nullptr, progress, done_before);
                done_before += todo[p].size();
            }
            // The progress display is taken down before the merge starts writing result lines, and
            // the handler below does the same before an error message can appear.
            progress.clear();
            written = merge_batches(spools, fd, comparison);
        }
    } catch (...) {
        progress.clear();
        throw;
    }
    progress.clear();
    const double seconds = progress.elapsed_seconds();
    // Closed before the summary is printed, so an error on closing is reported in place of a
    // summary that reads like success.
    if (out) out->close();
    std::size_t wanted = 0;
    for (const kaz_host::BatchIndices& some : todo) wanted = std::max(wanted, some.size());
    summary = batch_header(written, wanted, seconds, options_.jobs, run.batch.interrupted);
    if (run.batch.workers_refused)
        note("the system would start only " + std::to_string(run.batch.jobs) + " of the " +
             std::to_string(options_.jobs) + " worker processes; that many ran at a time");
    if (kept_lines > 0)
        summary += "  with the " + std::to_string(kept_lines) + " lines kept in " +
                   *options_.out_file + ", the whole file:\n";
    summary += comparison.text();
    write_output(STDERR_FILENO, summary, "the summary");
    if (summary_file) {
        ordered_json each = comparison.json();
        // Adds up lines over the plug-ins, kept ones included, since they went through the
        // comparison too: 10 instances with 2 plug-ins give 20.
        std::size_t lines = 0;
        for (const ordered_json& plugin : each["plugins"])
            lines += plugin["lines"].get<std::size_t>();
        ordered_json figures{{"command", "bench"}};
        // Keys are added in the order they should appear, as ordered_json writes them that way:
        // the run's fields, this session's figures, then the comparison.
        for (auto& [key, value] : run_stamp.items()) figures[key] = value;
        figures["lines"] = lines;
        figures["kept"] = kept_lines;
        figures["interrupted"] = run.batch.interrupted;
        figures["seconds"] = seconds;
        figures["jobs"] = options_.jobs;
        for (auto& [key, value] : each.items()) figures[key] = value;
        summary_file->write(figures);
    }
    // 130 follows the shell's convention of 128 plus the number of SIGINT, which is 2. The summary
    // has been written by then in either case.
    return run.batch.interrupted ? 130 : 0;
}

}  // namespace kaz_tool
