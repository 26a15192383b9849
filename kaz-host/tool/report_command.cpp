/*
 * Declares the options of the report command and runs it: the result files are read into one
 * ReportInput, made into a page in memory, and written to the output file or standard output. Bad
 * input and an output file that cannot be opened become a UsageError, while a failure during
 * writing is an OutputError, which keeps the two exit statuses of the footer apart.
 */
#include "report_command.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include <CLI/CLI.hpp>

#include "inputs.hpp"
#include "output.hpp"
#include "run_options.hpp"
#include "kaz_host/fd.hpp"
#include "kaz_host/result_file.hpp"
#include "kaz_report/page.hpp"
#include "kaz_report/results.hpp"

namespace kaz_tool {
namespace {

constexpr const char* report_footer = R"(
Reads result files (the output of kaz solve, or the lines of kaz bench --out, one run or
several plug-ins compared) and writes one HTML page that needs nothing else: the charts are
inline SVG, and the page fetches no script, style, font or image. It shows, per plug-in
(lines are grouped by plugin_sha256, and by plugin_index when a line has one):
  a summary table: lines, status counts, value and fuel consumed (mean, min, max)
  status counts and a histogram of values
  fuel against n and against wall time, where these vary
  the gap to the best-known value by n and density and per instance, for literature runs
  value against value of the first plug-in for each other one, over the instances both
  solved (instances are matched by seed and track, or by the challenge's SHA-256)
Exit status: 0 when the page was written; 2 when a file cannot be read, a line is not a
result or the page's file cannot be created; 1 when writing the page fails.)";

void write_page(const std::string& path, const std::string& page) {
    // An existing file is emptied here, so from this point a failed write leaves a partial page in
    // its place.
    kaz_host::Fd file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.get() < 0) throw UsageError("cannot write " + path + ": " + std::strerror(errno));
    write_output(file.get(), page, path);
    // Some file systems report a full disk or a failed write only on closing, so an unchecked
    // close could pass off an incomplete page as written.
    if (int error = file.close(); error != 0)
        throw OutputError("cannot write " + path + ": " + std::strerror(error));
}

}  // namespace

ReportCommand::ReportCommand(CLI::App& command) {
    command.footer(report_footer);
    command.add_option("FILE", files_, "Result files: kaz solve output or kaz bench lines")
        ->required();
    add_text_option(command, "-o,--output", output_file_, "Write the page here instead of stdout")
        ->type_name("FILE");
}

int ReportCommand::run() {
    kaz_report::ReportInput input;
    try {
        input = kaz_report::read_report_input(files_);
    } catch (const kaz_host::ResultFileError& e) {
        // Rethrown as a usage error, so that an unreadable file or a bad line ends like any other
        // wrong argument.
        throw UsageError(e.what());
    }
    // Files can be readable and still hold no results; without this test the page would have no
    // plug-in to show.
    if (input.plugins.empty())
        throw UsageError("no result lines in the files given; give the output of kaz solve or "
                         "kaz bench");
    // The whole page is built before the output is opened, so bad input leaves an earlier page
    // untouched.
    std::string page = kaz_report::report_page(input);
    if (output_file_)
        write_page(*output_file_, page);
    else
        write_stdout(page);
    return 0;
}

}  // namespace kaz_tool
