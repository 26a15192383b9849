/*
 * Reads result files line by line into one ReportInput: run lines grouped by plug-in, the settings
 * they share, the files read and how much of each run they cover. read_report_input drives it:
 * each JSON record goes through LineFields into a RunLine, while note_settings and CoverageCount
 * look at the same raw record. A field that LineFields finds of the wrong type throws
 * ResultFileError, which ends the whole read. Coverage is worked out after the last file, because
 * one run's lines may be spread over several. The remaining functions turn the gathered lines into
 * labels, figures and an order of statuses.
 */
#include "kaz_report/results.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <filesystem>
#include <set>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_host/best_known.hpp"
#include "kaz_host/result_file.hpp"

namespace kaz_report {
namespace {

using kaz_host::ResultFileError;
using nlohmann::json;

// Typed access to the fields of one record. It holds a reference to the record, not a copy, so it
// must not outlive the ResultLine it was built from; read_report_input makes a new one for each
// line.
class LineFields {
public:
    LineFields(const std::string& path, const kaz_host::ResultLine& line)
        : where_(path + " line " + std::to_string(line.line)), record_(line.record) {}

    // A whole number, or nothing when the field is absent or null.
    std::optional<std::int64_t> integer(const char* name) const {
        const json* field = find(name);
        if (!field) return std::nullopt;
        // nlohmann/json keeps a parsed non-negative integer as unsigned, so that form is tested
        // first and bounded: 9223372036854775807 passes, and one more is refused instead of
        // wrapping to a negative. A float such as 3.0 is refused below, since is_number_integer is
        // false for it.
        if (field->is_number_unsigned()) {
            if (field->get<std::uint64_t>() > INT64_MAX) refuse(name, "is too large");
            return static_cast<std::int64_t>(field->get<std::uint64_t>());
        }
        if (!field->is_number_integer()) refuse(name, "is not a whole number or null");
        return field->get<std::int64_t>();
    }
    std::optional<double> number(const char* name) const {
        const json* field = find(name);
        if (!field) return std::nullopt;
        if (!field->is_number()) refuse(name, "is not a number or null");
        return field->get<double>();
    }
    std::optional<std::string> text(const char* name) const {
        const json* field = find(name);
        if (!field) return std::nullopt;
        if (!field->is_string()) refuse(name, "is not a text or null");
        return field->get<std::string>();
    }
    [[noreturn]] void refuse(const char* name, const std::string& why) const {
        throw ResultFileError(where_ + " is not a result: its " + name + " " + why);
    }

private:
    // Absent and null both give nullptr, which is how the getters treat the two alike. The pointer
    // leads into the record itself.
    const json* find(const char* name) const {
        auto it = record_.find(name);
        return it == record_.end() || it->is_null() ? nullptr : &*it;
    }
    std::string where_;
    const json& record_;
};

// The instance_key set here decides which lines are runs of the same instance, and source decides
// which section they go in. Seed and track together set both first, and the file fields fill only
// what is still empty. With neither that pair nor a hash the key stays empty, and sections_of then
// makes the line an instance of its own.
RunLine run_line(const LineFields& fields) {
    RunLine run;
    run.status = *fields.text("status");
    run.value = fields.integer("value");
    run.fuel_consumed = fields.integer("fuel_consumed");
    run.wall_seconds = fields.number("wall_seconds");
    run.gap_pct = fields.number("gap_pct");
    run.density_pct = fields.number("density_pct");
    run.error = fields.text("error").value_or("");
    // A negative count is dropped, not refused: -1 leaves num_items unset, and a track may still
    // fill it below.
    if (std::optional<std::int64_t> n = fields.integer("num_items"); n && *n >= 0)
        run.num_items = static_cast<std::uint64_t>(*n);

    std::optional<std::string> seed = fields.text("seed"), track = fields.text("track");
    if (seed && track) {
        try {
            kaz_challenges::knapsack::Track parsed =
                kaz_challenges::knapsack::track_from_text(*track);
            // What the line itself states wins over what its track says.
            if (!run.num_items) run.num_items = parsed.num_items;
            if (!run.density_pct) run.density_pct = parsed.density;
        } catch (const kaz_challenges::knapsack::TextFormError& e) {
            fields.refuse("track", std::string("cannot be read: ") + e.what());
        }
        run.instance_key = "seed " + *seed + " " + *track;
        run.instance_name = seed->substr(0, 16);
        run.source = "track " + *track;
    }
    std::optional<std::string> file = fields.text("file");
    if (!file) file = fields.text("challenge_file");
    // An explicit name replaces the one cut from the seed. The name must be settled before the
    // sha256 key is built, because it is part of that key.
    if (std::optional<std::string> name = fields.text("instance"))
        run.instance_name = *name;
    else if (file)
        run.instance_name = kaz_host::instance_name(*file);
    // By content and name: two files of the same bytes are two instances of a batch, as kaz
    // bench counts them.
    if (std::optional<std::string> sha = fields.text("challenge_sha256");
        sha && run.instance_key.empty())
        run.instance_key = "sha256 " + *sha + " " + run.instance_name;
    // Only the folder is kept, so files side by side share a source. A bare file name has an empty
    // parent and becomes "folder .".
    if (file && run.source.empty()) {
        std::string folder = std::filesystem::path(*file).parent_path().string();
        run.source = "folder " + (folder.empty() ? "." : folder);
    }
    return run;
}

// What every line of a run shares, shown once at the top of the page: the run's identity
// and what it set.
constexpr std::array<const char*, 7> setting_names = {"run",
                                                      "instances",
                                                      "shard",
                                                      "fuel",
                                                      "timeout_seconds",
                                                      "memory_limit_bytes",
                                                      "hyperparameters"};
// A longer value is cut here on the page.
constexpr std::size_t max_setting_text = 300;

// At most `bytes` of `text`, cut before a character, not inside one.
std::string utf8_prefix(const std::string& text, std::size_t bytes) {
    // A UTF-8 continuation byte has the form 10xxxxxx, so the cut moves back until the first byte
    // left out starts a character. With the bytes 61 C3 A9 and a limit of 2, text[2] is A9, end
    // drops to 1 and only "a" is kept.
    std::size_t end = std::min(bytes, text.size());
    while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// Each setting's values as JSON text; a line without the field adds nothing.
void note_settings(const json& record, std::vector<Setting>& settings) {
    // The first record sets up one entry per name, in the order of setting_names; later records
    // only add values.
    if (settings.empty())
        for (const char* name : setting_names) settings.push_back({name, {}});
    for (Setting& setting : settings) {
        auto it = record.find(setting.name);
        if (it == record.end()) continue;
        std::string text = it->dump();
        if (text.size() > max_setting_text) text = utf8_prefix(text, max_setting_text) + "...";
        // Compared after the cut, so two long values that differ only past max_setting_text bytes
        // count as one.
        if (std::find(setting.values.begin(), setting.values.end(), text) != setting.values.end())
            continue;
        // Once max_setting_values distinct values are held, a further one only sets the flag,
        // which bounds the list however many lines are read.
        if (setting.values.size() < max_setting_values)
            setting.values.push_back(std::move(text));
        else
            setting.more = true;
    }
}

// The (index, plug-in) pairs each run's lines hold, counted once the files are read.
class CoverageCount {
public:
    // A line counts only with a text `run` and unsigned `instances` and `index`. Others are passed
    // over without an error, unlike a wrong type in LineFields.
    void take(const json& record) {
        auto run = record.find("run"), instances = record.find("instances"),
             index = record.find("index");
        if (run == record.end() || !run->is_string() || instances == record.end() ||
            !instances->is_number_unsigned() || index == record.end() ||
            !index->is_number_unsigned())
            return;
        // at_ leads from a run to its position in runs_, which keeps the runs in the order first
        // met. The instance count comes from a run's first line; later lines are not compared with
        // it.
        auto [at, fresh] = at_.try_emplace(run->get<std::string>(), runs_.size());
        if (fresh) {
            runs_.push_back({{run->get<std::string>(), instances->get<std::uint64_t>(), 1, 0}, {}});
        }
        Run& counted = runs_[at->second];
        std::uint64_t plugin = 0;
        // A plugin_index of 0 alone gives 2 plug-ins, and a 3 gives 4. Without the field the pair
        // is held under plug-in 0.
        if (auto p = record.find("plugin_index"); p != record.end() && p->is_number_unsigned()) {
            plugin = p->get<std::uint64_t>();
            // A comparison has two plug-ins at least, though the lines read be of one.
            counted.coverage.plugins =
                std::max({counted.coverage.plugins, plugin + 1, std::uint64_t{2}});
        }
        counted.pairs.emplace_back(index->get<std::uint64_t>(), plugin);
    }
    std::vector<RunCoverage> coverage() {
        std::vector<RunCoverage> out;
        for (Run& run : runs_) {
            // Sorting puts equal pairs side by side, as std::unique needs, so an instance read
            // twice counts once. With 3 instances, the pairs (0,0), (0,0), (1,0) and (5,0) give 2
            // present.
            std::sort(run.pairs.begin(), run.pairs.end());
            // Only pairs the run can have count: an index beyond its instances is no part of it.
            run.coverage.present = static_cast<std::uint64_t>(std::count_if(
                run.pairs.begin(), std::unique(run.pairs.begin(), run.pairs.end()),
                [&](const auto& pair) { return pair.first < run.coverage.instances; }));
            out.push_back(run.coverage);
        }
        return out;
    }

private:
    struct Run {
        RunCoverage coverage;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    };
    std::map<std::string, std::size_t> at_;
    std::vector<Run> runs_;
};

// Gives an empty text when stat fails, so a time that cannot be had does not stop the read.
std::string modified_time(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return "";
    std::tm utc{};
    gmtime_r(&info.st_mtime, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
    return text;
}

}  // namespace

// At count 0 the stored min and max are ignored and the first value replaces both. The count is
// raised last because both tests depend on it.
void Figures::add(std::int64_t v) {
    min = count == 0 ? v : std::min(min, v);
    max = count == 0 ? v : std::max(max, v);
    sum += v;
    ++count;
}

// Works in whole numbers, so a large sum loses no digits as it could in a double. Halves round
// away from zero: a sum of 7 over 4 gives (140 + 4) / 8 = 18 tenths, which reads "1.8". The text
// is empty when nothing was added.
std::string Figures::mean_text() const {
    if (count == 0) return "";
    // Negating after the cast to unsigned is defined even for the lowest value a signed sum can
    // hold.
    unsigned __int128 magnitude = sum < 0 ? -static_cast<unsigned __int128>(sum) : sum;
    unsigned __int128 n = count;
    unsigned __int128 tenths = (magnitude * 20 + n) / (2 * n);  // round(10 * |sum| / n)
    std::string digits;
    unsigned __int128 whole = tenths / 10;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(whole % 10)));
        whole /= 10;
    } while (whole != 0);
    // The sign is left off when the result rounds to zero: -1 over 30 gives 0 tenths and reads
    // "0.0", not "-0.0".
    std::string text = (sum < 0 && tenths != 0 ? "-" : "") + digits + "." +
                       static_cast<char>('0' + static_cast<int>(tenths % 10));
    return text;
}

// Index 1, plug-in "dir/greedy" and a hash starting 0123456789ab give "[1] greedy (0123456789ab)".
// A line without a hash or an index just lacks that piece.
std::string PluginRuns::label() const {
    std::string name = std::filesystem::path(plugin).filename().string();
    if (name.empty()) name = "unnamed plug-in";
    if (!sha256.empty()) name += " (" + sha256.substr(0, 12) + ")";
    if (index) name = "[" + std::to_string(*index) + "] " + name;
    return name;
}

// The value and fuel figures take only the lines that have them, so their counts can be lower than
// summary.lines.
LinesSummary summary_of(const std::vector<const RunLine*>& lines) {
    LinesSummary summary;
    summary.lines = lines.size();
    for (const RunLine* line : lines) {
        ++summary.statuses[line->status];
        if (line->value) summary.values.add(*line->value);
        if (line->fuel_consumed) summary.fuel.add(*line->fuel_consumed);
    }
    return summary;
}

ReportInput read_report_input(const std::vector<std::string>& paths) {
    ReportInput input;
    CoverageCount coverage;
    for (const std::string& path : paths) {
        kaz_host::ResultReader reader(path);
        FileRead file{path, 0, modified_time(path)};
        while (std::optional<kaz_host::ResultLine> line = reader.next()) {
            LineFields fields(path, *line);
            std::string plugin = fields.text("plugin").value_or("");
            std::string sha256 = fields.text("plugin_sha256").value_or("");
            std::optional<std::int64_t> index = fields.integer("plugin_index");
            if (index && *index < 0) fields.refuse("plugin_index", "is negative");
            std::optional<std::uint64_t> plugin_index;
            if (index) plugin_index = static_cast<std::uint64_t>(*index);
            // With a hash, lines belong together by hash and index, whatever path they name, and
            // the entry keeps the path first met. Without one they match by path and index, and
            // only an entry that has no hash either. The same plug-in under two indexes therefore
            // stays two entries.
            auto same = [&](const PluginRuns& runs) {
                return runs.index == plugin_index &&
                       (sha256.empty() ? runs.sha256.empty() && runs.plugin == plugin
                                       : runs.sha256 == sha256);
            };
            auto it = std::find_if(input.plugins.begin(), input.plugins.end(), same);
            if (it == input.plugins.end())
                it = input.plugins.insert(input.plugins.end(),
                                          PluginRuns{plugin, sha256, plugin_index, {}});
            it->lines.push_back(run_line(fields));
            note_settings(line->record, input.settings);
            coverage.take(line->record);
            ++file.lines;
        }
        input.files.push_back(file);
    }
    input.runs = coverage.coverage();
    return input;
}

std::vector<std::string> ordered_statuses(const std::vector<LinesSummary>& summaries) {
    static constexpr std::array<std::string_view, 9> known = {
        "solved",  "no_solution",       "error",     "out_of_fuel", "timeout", "out_of_memory",
        "crashed", "sandbox_violation", "unreadable"};
    // The set removes duplicates and sorts by name. The erase below both tests for a known status
    // and takes it out, so what is left is the unknown ones, added last in alphabetical order:
    // timeout, odd and solved come out as solved, timeout, odd.
    std::set<std::string> seen;
    for (const LinesSummary& summary : summaries)
        for (const auto& [status, count] : summary.statuses) seen.insert(status);
    std::vector<std::string> ordered;
    for (std::string_view status : known)
        if (seen.erase(std::string(status))) ordered.emplace_back(status);
    ordered.insert(ordered.end(), seen.begin(), seen.end());
    return ordered;
}

}  // namespace kaz_report
