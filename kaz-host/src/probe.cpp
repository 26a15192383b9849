// The children that load a plug-in without solving: for its help, and to check that it loads.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "child_process.hpp"
#include "child_report.hpp"
#include "kaz_host/runner.hpp"
#include "plugin_child.hpp"

namespace kaz_host {
namespace {

using namespace detail;

// help's output could not be written to the pipe.
constexpr int unwritten_help_exit_code = 1;

// Loads the plug-in and, given a fuel budget, runs its help.
[[noreturn]] void probe_main(const std::filesystem::path& plugin, const SandboxSettings& sandbox,
                             std::optional<std::int64_t> help_fuel) {
    // The kind sent decides which exception the parent rethrows: LoadError for this one,
    // SandboxError for the other.
    FrameKind failed = FrameKind::load_failed;
    std::string why;
    try {
        Plugin loaded = load_confined(plugin, sandbox);
        if (help_fuel) {
            // Set after loading, so the budget replaces whatever the load-time code left in the
            // counter.
            loaded.set_fuel(*help_fuel);
            loaded.help();
            // Output to a pipe is buffered and _exit does not flush it, so without this the end of
            // the help text would be lost.
            if (std::fflush(stdout) != 0) _exit(unwritten_help_exit_code);
        }
        // Skips exit handlers and destructors, so the library is not closed first.
        _exit(0);
    } catch (const LoadError& e) {
        why = e.what();
    } catch (const SandboxError& e) {
        failed = FrameKind::sandbox_failed;
        why = e.what();
    }
    ReportWriter payload;
    payload.text(why);
    send_to_parent(child_report_fd, payload.frame(failed));
    // Ends with 0 although loading failed: the frame carries the reason, and the parent throws it
    // before it looks at an exit code.
    _exit(0);
}

struct Probe {
    EndedChild ended;
    WorkerReport worker;
    JobReport job;  // where a blocked call is reported
};

Probe run_probe(const std::filesystem::path& plugin, const SandboxSettings& sandbox,
                std::optional<std::int64_t> help_fuel, std::optional<Deadline> deadline) {
    Captures captures;
    captures.out = StreamCapture(kept_help_bytes, 0);
    Probe probe{
        run_child("the process loading the plug-in", std::nullopt, deadline, sandbox.enabled,
                  std::move(captures), max_report_bytes,
                  [&] { probe_main(plugin, sandbox, help_fuel); }),
        {},
        {}};
    FrameReader frames;
    frames.append(probe.ended.report_bytes);
    // The child has ended, so all its bytes are in and one append was enough. A malformed frame
    // stops the reading, but what was filed before it still counts.
    while (std::optional<FrameReader::Frame> frame = frames.next())
        if (!file_frame(*frame, probe.worker, probe.job)) break;
    // Throws the failures that the child could name itself, which leaves check_loaded those where
    // it ended without a word.
    rethrow_load_failure(probe.worker);
    return probe;
}

// A probe that did not get past loading the plug-in.
void check_loaded(const std::filesystem::path& plugin, const Probe& probe,
                  const SandboxSettings& sandbox) {
    // The digest comes with the loaded frame, which is sent only after Plugin::load has returned,
    // so having it proves that the load went through.
    if (probe.worker.plugin_sha256) return;
    int status = probe.ended.wait_status;
    std::string why;
    // Asked first, since a child killed at the deadline would otherwise be described by its
    // signal, as if the plug-in had crashed.
    if (probe.ended.captures.killed_at_deadline)
        why = "its load-time code was still running at the timeout";
    else if (std::optional<std::string> violation = violation_message(status, probe.job, sandbox))
        why = *violation;
    else if (WIFSIGNALED(status))
        why = "the process loading it was killed by " + signal_description(WTERMSIG(status));
    else
        why = "its load-time code ended the process with exit code " +
              std::to_string(WEXITSTATUS(status));
    throw LoadError("plug-in " + plugin.string() + " cannot be loaded: " + why);
}

}  // namespace

HelpOutcome run_help(const std::filesystem::path& plugin, std::int64_t fuel,
                     const SandboxSettings& sandbox) {
    // No deadline is passed, so the fuel budget is the only bound set here on help.
    Probe probe = run_probe(plugin, sandbox, fuel, std::nullopt);
    check_loaded(plugin, probe, sandbox);
    HelpOutcome outcome;
    const Captures& captures = probe.ended.captures;
    outcome.text = captures.out.head();
    outcome.text_bytes = captures.out.bytes();
    outcome.errors = captures.err.head();
    outcome.error_bytes = captures.err.bytes();
    outcome.protections = probe.worker.protections;
    int status = probe.ended.wait_status;
    // Tried before the general cases, because a violation also shows as a death by SIGSYS or as a
    // nonzero exit code, and would be reported without naming the sandbox. With exit code 0 and no
    // violation, failure stays as it was constructed.
    if (std::optional<std::string> violation = violation_message(status, probe.job, sandbox))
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
    std::optional<Deadline> deadline;
    // The time runs from here, before the child is started, so confining it counts towards the
    // timeout as well as loading.
    if (timeout_seconds) deadline = deadline_after(*timeout_seconds);
    // Without fuel the child exits right after loading and help is not called.
    check_loaded(plugin, run_probe(plugin, sandbox, std::nullopt, deadline), sandbox);
}

}  // namespace kaz_host
