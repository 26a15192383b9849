#include "bench_command.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "bench_report.hpp"
#include "inputs.hpp"
#include "output.hpp"
#include "kaz_host/batch.hpp"
#include "kaz_host/best_known.hpp"
#include "kaz_host/plugin.hpp"
#include "kaz_host/report.hpp"
#include "kaz_host/runner.hpp"
#include "progress.hpp"

namespace kaz_tool {
namespace {

namespace knapsack = kaz_challenges::knapsack;
namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

constexpr const char* bench_footer = R"(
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

Each instance is solved in its own child process; --jobs of them run at a time. Writes one
JSON object per line, in index order (the same lines whatever --jobs is, but for wall time):
  index, seed, track          generated instances
  index, instance, file,      literature instances; density_pct comes from the best-known
  num_items, density_pct      table (null without a row)
  status ... plugin           the fields of `kaz solve` (see kaz solve --help) but the item
                              list; the solution text holds the same selection
  best_known, gap_pct         literature instances: 100 * (best - value) / best, or null
  wall_seconds                time of the solve process, start to end
A literature file that cannot be read gets status "unreadable" and the reason in error.
--shard I/N runs only the indices i with i mod N = I, writing the same lines an unsharded run
would for them; the shards' outputs, concatenated and sorted by index, are the unsharded output.

A summary goes to standard error at the end (counts by status, value and fuel figures, and for
literature instances the mean and worst gap by n and density), and progress while it runs: a
bar on a terminal, otherwise a line every 5 seconds.

SIGINT (Ctrl-C) or SIGTERM stops the solves at once: every line written is whole, the results
finished by then are all written, and the exit status is 130.
Exit status: 0 when every line was written, whatever the statuses in them; 1 when the lines
could not be written or the batch could not run; 2 for bad input; 130 when stopped.)";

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

int open_output(const std::optional<std::string>& path) {
    if (!path) return STDOUT_FILENO;
    int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw UsageError("cannot write --out " + *path + ": " + std::strerror(errno));
    return fd;
}

// Writes each line whole as it comes and keeps the summary and the progress display.
class LineWriter : public kaz_host::BatchListener {
public:
    LineWriter(int fd, BenchSummary& summary, Progress& progress)
        : fd_(fd), terminal_(isatty(fd) == 1), summary_(summary), progress_(progress) {}
    void result(std::uint64_t, std::string_view line) override {
        // Lines on the same terminal as the bar start where the bar was.
        if (terminal_) progress_.clear();
        write_all(fd_, line, "the result lines");
        summary_.add(nlohmann::json::parse(line));
    }
    void progress(std::size_t finished, std::size_t) override { progress_.update(finished); }

private:
    int fd_;
    bool terminal_;
    BenchSummary& summary_;
    Progress& progress_;
};

// Runs in the worker: one solve and its record.
std::string solve_line(const RunOptions& run, ordered_json identity,
                       const knapsack::Challenge& challenge, bool literature,
                       const kaz_host::BestKnown* best) {
    kaz_host::SolveRequest request = run.request(challenge);
    auto start = std::chrono::steady_clock::now();
    kaz_host::SolveOutcome outcome = kaz_host::run_solve(request);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return kaz_host::report_line(bench_record(std::move(identity), request, outcome, literature, best,
                                    seconds));
}

}  // namespace

BenchCommand::BenchCommand(CLI::App& app) {
    command_ = app.add_subcommand(
        "bench", "Solve many instances, each in its own process, several at a time; one JSON "
                 "line per instance");
    command_->footer(bench_footer);
    CLI::Option* track =
        command_
            ->add_option("--track", options_.track,
                         "Track of the generated instances, e.g. num_items=200,density=25")
            ->type_name("T");
    CLI::Option* seeds =
        add_integer_option(
            *command_, "--seeds", IntegerRange{},
            [this](std::uint64_t count) { options_.seeds = count; },
            "Number of instances to generate")
            ->type_name("K");
    CLI::Option* first =
        command_
            ->add_option("--first-seed", options_.first_seed,
                         "Seed of index 0, 64 hex digits; index i gets this plus i")
            ->type_name("HEX64")
            ->capture_default_str();
    instances_ = command_
                     ->add_option("--instances", options_.instances_dir,
                                  "Solve every file of this folder instead, in name order")
                     ->type_name("DIR");
    command_
        ->add_option("--best-known", options_.best_known,
                     "CSV table with the columns instance, n, density_pct, best_known; may be "
                     "given several times")
        ->type_name("CSV")
        ->allow_extra_args(false)
        ->needs(instances_);
    add_jobs_option(*command_, options_.jobs);
    command_
        ->add_option("--shard", options_.shard,
                     "Run only the indices i with i modulo N equal to I")
        ->type_name("I/N")
        ->capture_default_str();
    out_ = command_->add_option("-o,--out", out_text_, "Write the lines here instead of stdout")
               ->type_name("FILE");
    add_run_options(*command_, options_.run);
    instances_->excludes(track)->excludes(seeds)->excludes(first);
    track->needs(seeds);
    seeds->needs(track);
    first->needs(track);
}

bool BenchCommand::selected() const { return command_->parsed(); }

int BenchCommand::run() {
    if (out_->count() > 0) options_.out_file = out_text_;
    const bool literature = instances_->count() > 0;
    if (!literature && options_.track.empty())
        throw UsageError("give the instances: --track T with --seeds K, or --instances DIR");
    const kaz_host::Shard shard = parse_shard(options_.shard);

    kaz_host::BatchIndices indices{0, shard};
    kaz_host::BatchJob job;
    knapsack::Track track;
    knapsack::Seed first{};
    std::string track_text;
    std::vector<fs::path> files;
    kaz_host::BestKnownTable best_known;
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
        job = [&](std::uint64_t index) {
            const fs::path& file = files[index];
            auto row = best_known.find(file.stem().string());
            const kaz_host::BestKnown* best = row == best_known.end() ? nullptr : &row->second;
            ordered_json identity{{"index", index},
                                  {"instance", file.stem().string()},
                                  {"file", file.string()},
                                  {"challenge_sha256", nullptr},
                                  {"num_items", nullptr},
                                  {"density_pct", nullptr}};
            if (best) identity["density_pct"] = best->density_pct;
            knapsack::Challenge challenge;
            try {
                identity["challenge_sha256"] = challenge_file_sha256(file.string());
                challenge = read_challenge(file.string(), ChallengeFormat::detect);
            } catch (const UsageError& e) {
                return kaz_host::report_line(unreadable_record(std::move(identity), e.what()));
            }
            identity["num_items"] = challenge.num_items;
            return solve_line(options_.run, std::move(identity), challenge, true, best);
        };
    } else {
        track = parse_track(options_.track);
        track_text = knapsack::track_to_text(track);
        std::optional<knapsack::Seed> seed = knapsack::seed_from_hex(options_.first_seed);
        if (!seed)
            throw UsageError("--first-seed must be exactly 64 hex digits (the 32 seed bytes), "
                             "got '" + options_.first_seed + "'");
        first = *seed;
        indices.total = options_.seeds;
        job = [&](std::uint64_t index) {
            knapsack::Seed seed = kaz_host::batch_seed(first, index);
            ordered_json identity{
                {"index", index}, {"seed", knapsack::seed_to_hex(seed)}, {"track", track_text}};
            knapsack::Challenge challenge = knapsack::generate_instance(seed, track);
            return solve_line(options_.run, std::move(identity), challenge, false, nullptr);
        };
    }

    // A plug-in that does not load fails here, before any work, not in every worker.
    kaz_host::Plugin::load(options_.run.plugin);

    int fd = open_output(options_.out_file);
    BenchSummary summary(literature);
    Progress progress(indices.size(), isatty(STDERR_FILENO) == 1);
    LineWriter writer(fd, summary, progress);
    kaz_host::BatchRun run;
    try {
        run = kaz_host::run_batch(indices, options_.jobs, job, writer);
    } catch (...) {
        progress.clear();
        throw;
    }
    progress.clear();
    if (fd != STDOUT_FILENO && close(fd) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot write results");

    std::string text = summary.text(indices.size(), progress.elapsed_seconds(), options_.jobs,
                                    run.interrupted);
    write_all(STDERR_FILENO, text, "the summary");
    return run.interrupted ? 130 : 0;
}

}  // namespace kaz_tool
