/*
 * Checks that bench lines from several files form one run, writes one line per index and plug-in,
 * and reports gaps and figures. RunSet goes through the files first and gives the place of each
 * line; LineFiles then fetches the text again as it is needed, so the inputs must not change in
 * between. Missing or doubled indices decide whether lines are written at all, while the report
 * and the optional JSON summary are produced in either case. The exit status follows from whether
 * lines were written.
 */
#include "merge_command.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "index_list.hpp"
#include "inputs.hpp"
#include "kaz_host/formatted.hpp"
#include "kaz_host/report.hpp"
#include "kaz_summary/comparison.hpp"
#include "line_files.hpp"
#include "out_file.hpp"
#include "output.hpp"
#include "run_options.hpp"
#include "run_set.hpp"
#include "summary_file.hpp"

namespace kaz_tool {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
using kaz_host::formatted;

constexpr const char* merge_footer = R"(
Reads the lines of kaz bench --out files (the shards of a run, resumed files, earlier merges)
and checks that all are of one run: the same "run", the same "instances", each line's index
of the shard it names. Names, by shard (and plug-in, in a comparison), the indices that have
no line and those that have more than one (saying how many of these differ but for wall
time), as lists that --indices takes. Writes one line of each index, in index order, then
plug-in order, each as it was but for "shard", which becomes null: the lines of the whole
run. The lines of a whole run merge to the lines of `kaz bench` without --shard, but for
wall_seconds. An unfinished last line of a file (a run killed while writing it) is left out,
with a note.

The summary of kaz bench goes to standard error: counts by status, value and fuel figures,
gaps by n and density for literature instances, and for a comparison each plug-in against the
first. --summary-json FILE writes it as one JSON object as well:
  command "merge", run, instances, lines (read), files, complete (true or false), missing and
  doubled ([{"shard" ("I/N" or null), "plugin_index" (in a comparison), "count", "indices"
  (as --indices takes them), "differing" (doubled only)}]), plugins (each one's "plugin",
  "plugin_sha256", "lines", "status", "value", "fuel", "value_may_wrap", and for literature
  instances "gaps" and "without_best_known"), against_first (for each later plug-in:
  "plugin_index", "wins", "ties", "losses", "valued", "mean_relative_difference",
  "interval_low", "interval_high" (fractions), "fuel_ratio", "wall_ratio") and, for
  literature instances, gaps side by side.
Exit status: 0 when the lines are written: the run is whole, or --allow-incomplete is given;
1 when an index lacks a line or has several (nothing is then written), or the lines cannot be
written; 2 when a file cannot be read, a line is not a bench line or the files hold lines of
more than one run.)";

// The line as it was read, "shard" made null.
ordered_json unsharded(const LineFiles& files, const LinePlace& place) {
    // Parsing with exceptions off turns malformed text into a discarded value, which fails the
    // object check below, so a file altered since the first read ends as a UsageError naming the
    // line.
    ordered_json record = ordered_json::parse(files.text(place), nullptr, false);
    if (!record.is_object() || !record.contains("shard"))
        throw UsageError(files.where(place) + " changed while it was merged");
    // ordered_json keeps the order of the keys, and assigning to an existing key leaves it in its
    // position.
    record["shard"] = nullptr;
    return record;
}

// The shard count whose indices a gap lists: of "I/N", N.
std::uint64_t shard_count_of(const IndexGap& gap) {
    // For "1/3" the text after the slash gives 3; without a shard, neighbouring indices are 1
    // apart.
    return gap.shard ? std::stoull(gap.shard->substr(gap.shard->find('/') + 1)) : 1;
}

ordered_json gaps_json(const std::vector<IndexGap>& gaps, bool doubled) {
    ordered_json out = ordered_json::array();
    for (const IndexGap& gap : gaps) {
        ordered_json entry{{"shard", gap.shard ? ordered_json(*gap.shard) : ordered_json(nullptr)}};
        if (gap.plugin_index) entry["plugin_index"] = *gap.plugin_index;
        entry["count"] = gap.indices.size();
        entry["indices"] = index_list_text(gap.indices, shard_count_of(gap));
        if (doubled) entry["differing"] = gap.differing;
        out.push_back(std::move(entry));
    }
    return out;
}

std::string gap_lines(const std::vector<IndexGap>& gaps, bool doubled) {
    std::string out;
    for (const IndexGap& gap : gaps) {
        std::string whose = gap.shard ? "shard " + *gap.shard : std::string("the run");
        if (gap.plugin_index) whose += ", plug-in " + std::to_string(*gap.plugin_index);
        std::string list = index_list_text(gap.indices, shard_count_of(gap));
        // The verb is part of the count text so that it agrees with the number.
        std::string count = gap.indices.size() == 1
                                ? std::string("1 index has")
                                : std::to_string(gap.indices.size()) + " indices have";
        if (doubled)
            out += formatted(
                "kaz merge: %s: %s more than one line (%zu of them differing but "
                "for wall time): %s\n",
                whose.c_str(), count.c_str(), gap.differing, list.c_str());
        else
            out += formatted("kaz merge: %s: %s no line: %s\n", whose.c_str(), count.c_str(),
                             list.c_str());
    }
    return out;
}

}  // namespace

MergeCommand::MergeCommand(CLI::App& command) {
    command.footer(merge_footer);
    command.add_option("FILE", files_, "Lines of kaz bench --out, of one run")->required();
    CLI::Option* out = add_text_option(command, "-o,--out", out_file_,
                                       "Write the lines to this new file instead of stdout")
                           ->type_name("FILE");
    // needs(out) makes the parser refuse --overwrite without --out.
    command.add_flag("--overwrite", overwrite_, "Let --out replace an existing file")->needs(out);
    command.add_flag("--allow-incomplete", allow_incomplete_,
                     "Write the lines even when indices are missing or doubled");
    add_text_option(command, "--summary-json", summary_json_,
                    "Write the summary to this file as JSON too")
        ->type_name("FILE");
}

int MergeCommand::run() {
    RunSet set(files_);
    // The lines are all read and checked before anything is written, so a refused set
    // changes no file.
    std::optional<SummaryFile> summary_file;
    // The summary must not share a path with an input or with the lines' own output, so these
    // paths are handed over with it.
    std::vector<std::string> refused = files_;
    if (out_file_) refused.push_back(*out_file_);
    if (summary_json_) summary_file.emplace(*summary_json_, refused);

    std::vector<kaz_summary::ComparedPlugin> plugins;
    // A plug-in without a recorded name gets a pair of empty strings, which keeps positions in
    // plugins equal to plug-in indices.
    for (std::size_t p = 0; p < set.plugins(); ++p) {
        auto names = p < set.plugin_names().size() ? set.plugin_names()[p]
                                                   : std::pair<std::string, std::string>();
        plugins.push_back({names.first, names.second});
    }
    kaz_summary::Comparison figures(set.literature(), plugins);

    std::vector<IndexGap> missing = set.missing();
    std::vector<IndexGap> doubled = set.doubled();
    const bool complete = missing.empty() && doubled.empty();
    std::string report;
    for (const std::string& note : set.notes()) report += "kaz merge: " + note + "\n";
    report += gap_lines(missing, false) + gap_lines(doubled, true);
    // Gaps hold back the lines unless the user accepts them; the rest of the function still runs
    // to report them.
    const bool written = complete || allow_incomplete_;
    if (!written)
        report +=
            "kaz merge: nothing written; run what is missing (kaz bench --resume of its "
            "shard's file, or --indices), leave out a doubled file, or give "
            "--allow-incomplete\n";

    // The summary is of the lines written: the first of each index and plug-in.
    std::optional<OutFile> out;
    // When lines are held back, out stays empty, so --overwrite does not cost the user the old
    // file.
    if (written && out_file_)
        out.emplace(*out_file_, overwrite_ ? OutMode::overwrite : OutMode::create, files_,
                    std::vector<std::string>());
    const int fd = out ? out->fd() : STDOUT_FILENO;
    LineFiles reader(files_);
    std::string pending;
    // Each line visited goes into the figures even when it is not written, so a refused merge
    // still gets a summary of the lines found.
    set.each_line([&](const LinePlace& place) {
        ordered_json record = unsharded(reader, place);
        figures.add(record);
        if (!written) return;
        pending += kaz_host::report_line(record);
        // Lines are gathered into batches of at least 1 MiB (1 << 20 bytes), so memory stays small
        // and there is no write call for each line.
        if (pending.size() < (std::size_t{1} << 20)) return;
        write_output(fd, pending, "the merged lines");
        pending.clear();
    });
    // The last batch is below 1 MiB and still pending; without this write the end of the run would
    // be lost.
    if (written) write_output(fd, pending, "the merged lines");
    if (out) out->close();

    report += formatted("kaz merge: %zu of %zu instances, %zu lines from %zu files, run %s\n",
                        set.complete_indices(), static_cast<std::size_t>(set.instances()),
                        set.lines(), files_.size(), set.run().c_str());
    report += figures.text();
    // Notes, gaps, counts and figures go out together after the lines, and on standard error, so
    // that they stay apart from lines sent to standard output.
    write_output(STDERR_FILENO, report, "the summary");
    // A merge that wrote no lines still gets its summary, with complete false and the gaps listed.
    if (summary_file) {
        ordered_json summary{{"command", "merge"},
                             {"run", set.run()},
                             {"instances", set.instances()},
                             {"lines", set.lines()},
                             {"files", files_},
                             {"complete", complete},
                             {"missing", gaps_json(missing, false)},
                             {"doubled", gaps_json(doubled, true)}};
        ordered_json each = figures.json();
        // The figures' keys join the top level after the fixed ones; a key of the same name would
        // replace the earlier value.
        for (auto& [key, value] : each.items()) summary[key] = value;
        summary_file->write(summary);
    }
    // Accepted gaps also give 0, so a caller who needs a whole run must look at complete in the
    // summary.
    return written ? 0 : 1;
}

}  // namespace kaz_tool
