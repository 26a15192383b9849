/*
 * Turns result files into one HTML page and, on request, a CSV of the table rows. run() first
 * refuses output paths that clash with the inputs or with each other, then reads all the input,
 * and only after that opens anything for writing. The CSV is written before the page that links to
 * it. Mistakes in what was given leave as UsageError and failed writes as OutputError, for the
 * caller to turn into an exit status.
 */
#include "report_command.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <CLI/CLI.hpp>

#include "inputs.hpp"
#include "kaz_host/fd.hpp"
#include "kaz_host/result_file.hpp"
#include "kaz_report/page.hpp"
#include "kaz_report/results.hpp"
#include "kaz_report/sections.hpp"
#include "kaz_report/table.hpp"
#include "output.hpp"
#include "run_options.hpp"

namespace kaz_tool {
namespace {

constexpr const char* report_footer = R"(
Reads result files (the output of kaz solve, or the lines of kaz bench --out, one run or
several plug-ins compared) and writes one HTML page that needs nothing else: the charts are
inline SVG, the one script (sorting and filtering the tables) is inline and allowed by its
digest, and the page fetches no script, style, font or image. Lines are grouped by plug-in
(plugin_sha256, and plugin_index when a line has one) and by the source of their instances
(each generated track, each folder of challenge files); instances are matched by seed and
track, or by the challenge's SHA-256 and name. The page shows:
  the files read, the run's identity and settings as the lines record them, the plug-ins
  with their SHA-256; a warning for each run of kaz bench whose lines are not all there
  a summary per plug-in: lines, status counts, value and fuel consumed (mean, min, max)
  for several plug-ins, each against the first: wins, ties and losses on value, the mean
  relative value difference with its bootstrap interval, fuel and wall-time ratios (the
  figures kaz bench prints)
  fuel against n and against wall time, where these vary
  per source: its summary when there are several sources; the gap to the best-known
  value by n and density, plug-ins side by side;
  a histogram of values; the distribution of gaps (to the best-known value, or to the best
  plug-in on each instance) and gap against n; for several plug-ins, performance profiles
  over fuel and wall time and the value difference from the first per instance; a table of
  the instances (each plug-in's status, value, gap, fuel, wall time and error; at most 1000
  per source, those with the largest gaps)
--csv writes the rows of those tables, all of them, one line per run, and the page links
to it.
Exit status: 0 when the page was written; 2 when a file cannot be read, a line is not a
result or an output file cannot be created or is one of the files read; 1 when writing fails.)";

// O_TRUNC empties an existing file as it is opened, so refuse_overwriting must have passed the
// path before this is called. A file that cannot be opened is a UsageError; a failure after that
// is an OutputError.
void write_file(const std::string& path, const std::string& bytes) {
    kaz_host::Fd file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.get() < 0) throw UsageError("cannot write " + path + ": " + std::strerror(errno));
    write_output(file.get(), bytes, path);
    // Closed by hand and checked, since a delayed write error may show only here.
    if (int error = file.close(); error != 0)
        throw OutputError("cannot write " + path + ": " + std::strerror(error));
}

// False when either path cannot be read by stat: an output that does not exist yet is not one of
// the inputs. Links and other spellings of an existing file are recognized by device and inode.
bool same_file(const std::string& a, const std::string& b) {
    struct stat x {
    }, y{};
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

// Writing over a file read would lose its results.
void refuse_overwriting(const std::optional<std::string>& out, const char* option,
                        const std::vector<std::string>& inputs) {
    // An output that was not asked for has nothing to overwrite.
    if (!out) return;
    for (const std::string& input : inputs)
        if (same_file(*out, input))
            throw UsageError(std::string(option) + " " + *out + " is one of the files read; " +
                             "name another file");
}

std::string utc_now() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    // gmtime_r ignores the local time zone, which the literal "UTC" in the format depends on.
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
    return text;
}

// Every byte but letters, digits and - . _ ~ / as %XX: a file name cannot become a scheme,
// a query or another page's address.
std::string percent_encoded(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned char: isalnum is undefined for negative values, and the shift below must
    // give an index from 0 to 15.
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("-._~/", c) != nullptr) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High half first, then low: a space (0x20) becomes "%20", so "a b:c.csv" gives
            // "a%20b%3Ac.csv".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The CSV's address from the page's folder (or the working folder, for a page on stdout).
std::string csv_href(const std::string& csv, const std::optional<std::string>& page) {
    namespace fs = std::filesystem;
    // Both paths are made absolute and normalized first, as a relative path can be worked out only
    // between two of the same kind. This is done on the text alone, without following symbolic
    // links. For the page /r/out/p.html and the CSV /r/data/t.csv it gives "../data/t.csv",
    // returned as "./../data/t.csv".
    fs::path from = page ? fs::absolute(*page).parent_path() : fs::current_path();
    fs::path relative =
        fs::absolute(csv).lexically_normal().lexically_relative(from.lexically_normal());
    // lexically_relative gives an empty path when there is no way from one to the other; the name
    // as given is used then.
    std::string href = percent_encoded(relative.empty() ? csv : relative.string());
    // A leading "./" keeps a name with a colon in it from reading as a scheme even unencoded.
    return href.front() == '/' ? href : "./" + href;
}

}  // namespace

// Binds the options to the members, which CLI11 fills while parsing, so this object must outlive
// the parse.
ReportCommand::ReportCommand(CLI::App& command) {
    command.footer(report_footer);
    command.add_option("FILE", files_, "Result files: kaz solve output or kaz bench lines")
        ->required();
    add_text_option(command, "-o,--output", output_file_, "Write the page here instead of stdout")
        ->type_name("FILE");
    add_text_option(command, "--csv", csv_file_,
                    "Also write the rows of the instance tables as CSV here (all of them, one "
                    "line per run), and link to it from the page")
        ->type_name("FILE");
    add_text_option(command, "--title", title_, "The page's title (default: kaz report)")
        ->type_name("TEXT");
}

int ReportCommand::run() {
    // These checks come before any file is opened for writing, because write_file empties its
    // target at once.
    refuse_overwriting(output_file_, "-o", files_);
    refuse_overwriting(csv_file_, "--csv", files_);
    // The names are compared as well because same_file is false while neither file exists: `-o x
    // --csv x` would otherwise pass on a first run, and the page would replace the CSV.
    if (output_file_ && csv_file_ &&
        (*output_file_ == *csv_file_ || same_file(*output_file_, *csv_file_)))
        throw UsageError("-o and --csv name the same file; name two files");
    kaz_report::ReportInput input;
    try {
        // Everything is read into memory here, so a file that cannot be read or parsed stops the
        // command with earlier outputs still intact.
        input = kaz_report::read_report_input(files_);
    } catch (const kaz_host::ResultFileError& e) {
        throw UsageError(e.what());
    }
    // Files can be readable and yet hold no result line; without a plug-in there is nothing to
    // group or compare.
    if (input.plugins.empty())
        throw UsageError(
            "no result lines in the files given; give the output of kaz solve or "
            "kaz bench");
    kaz_report::PageOptions options;
    if (title_) options.title = *title_;
    options.kaz_version = KAZ_VERSION;
    options.drawn_at = utc_now();
    if (csv_file_) {
        // Written first: if this throws, no page is left pointing to a CSV that is not there.
        write_file(*csv_file_, kaz_report::csv_of(input, kaz_report::sections_of(input)));
        options.csv_href = csv_href(*csv_file_, output_file_);
        options.csv_name = std::filesystem::path(*csv_file_).filename().string();
    }
    // Built whole before the output is opened, so a failure while building it does not empty an
    // earlier page.
    std::string page = kaz_report::report_page(input, options);
    if (output_file_)
        write_file(*output_file_, page);
    else
        write_stdout(page);
    return 0;
}

}  // namespace kaz_tool
