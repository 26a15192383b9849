// Plug-in processes that load the plug-in without solving: for its help, and to check that it
// loads.
#include <sys/wait.h>

#include <string>

#include "keeper/judge.hpp"
#include "keeper/plugin_image.hpp"
#include "keeper/plugin_process.hpp"
#include "kaz_host/runner.hpp"

namespace kaz_host {
namespace {

using namespace detail;

PluginEnd run_probe(const PluginImage& image, const SandboxSettings& sandbox,
                    PluginTask::Kind kind, std::int64_t fuel,
                    std::optional<double> timeout_seconds) {
    Captures captures;
    captures.out = StreamCapture(kept_help_bytes, 0);
    PluginTask task;
    task.kind = kind;
    task.fuel = fuel;
    Confinement confinement = Confinement::prepare(sandbox, false);
    PluginProcess process(task, image, confinement, std::move(captures));
    // Handed over at once: the go message waits in the socket until the process asks for it, so a
    // timeout also covers confinement and load-time code.
    process.hand_over(nullptr, timeout_seconds);
    PluginEnd end = process.watch();
    // Has to come before check_loaded, which has no branch for a sandbox_failed or load_failed
    // report and would describe one as exit code 0.
    rethrow_setup_failure(end);
    return end;
}

// A probe that did not get past loading the plug-in.
void check_loaded(const PluginImage& image, const PluginEnd& end) {
    // A report that turned unreadable after the loaded frame still counts as a failure.
    if (end.report.loaded && !end.report.unreadable) return;
    int status = end.wait_status;
    std::string why;
    // The order matters: at the deadline or on a blocked call the keeper kills the process itself,
    // so the wait status alone would show a signal and hide the cause. A plug-in whose constructor
    // calls exit(3) falls through to the last branch and gives "exit code 3".
    if (end.captures.killed_at_deadline)
        why = "its load-time code was still running at the timeout";
    else if (std::optional<std::string> violation = violation_message(end))
        why = *violation;
    else if (end.report.unreadable)
        why = unreadable_report_message;
    else if (WIFSIGNALED(status))
        why = "the process loading it was killed by " + signal_description(WTERMSIG(status));
    else
        why = "its load-time code ended the process with exit code " +
              std::to_string(WEXITSTATUS(status));
    throw LoadError("plug-in " + image.path().string() + " cannot be loaded: " + why);
}

}  // namespace

HelpOutcome run_help(const std::filesystem::path& plugin, std::int64_t fuel,
                     const SandboxSettings& sandbox) {
    PluginImage image = PluginImage::open(plugin);
    // Without a timeout poll waits with no limit, so fuel is the bound passed for help, and no
    // deadline case is needed below.
    PluginEnd end = run_probe(image, sandbox, PluginTask::Kind::help, fuel, std::nullopt);
    check_loaded(image, end);
    HelpOutcome outcome;
    outcome.text = end.captures.out.head();
    outcome.text_bytes = end.captures.out.bytes();
    outcome.errors = end.captures.err.head();
    outcome.error_bytes = end.captures.err.bytes();
    // check_loaded has passed, and loaded is set only after protections, so the empty fallback is
    // just a formality.
    outcome.protections = end.report.protections.value_or(std::vector<std::string>());
    // Help that returns sends no frame after loaded, so watch waits for the process to exit and
    // this holds its real exit code.
    int status = end.wait_status;
    if (std::optional<std::string> violation = violation_message(end))
        outcome.failure = "help was stopped: " + *violation;
    else if (WIFSIGNALED(status))
        outcome.failure = "help was killed by " + signal_description(WTERMSIG(status));
    else if (WEXITSTATUS(status) == unwritten_help_exit_code)
        outcome.failure = "help's output could not be written";
    else if (WEXITSTATUS(status) != 0)
        outcome.failure =
            "help ended the process with exit code " + std::to_string(WEXITSTATUS(status));
    return outcome;
}

void check_plugin(const std::filesystem::path& plugin, const SandboxSettings& sandbox,
                  std::optional<double> timeout_seconds) {
    PluginImage image = PluginImage::open(plugin);
    // The fuel of 0 is never used, as a load task ends without calling set_fuel.
    check_loaded(image, run_probe(image, sandbox, PluginTask::Kind::load, 0, timeout_seconds));
}

}  // namespace kaz_host
