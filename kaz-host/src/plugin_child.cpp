/*
 * Holds both ends of loading a plug-in in a confined child. The child confines itself before
 * dlopen, because the library's constructors already run there, and tells the parent of each stage
 * once it is reached. The parent turns the filed reports and the wait status into a message or an
 * exception.
 */
#include "plugin_child.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <system_error>

#include "child_process.hpp"
#include "kaz_host/runner.hpp"
#include "sandbox.hpp"

namespace kaz_host::detail {

Plugin load_confined(const std::filesystem::path& given, const SandboxSettings& sandbox,
                     std::span<const std::filesystem::path> host_reads) {
    // Made absolute while getcwd is still allowed.
    std::error_code ec;
    std::filesystem::path plugin = std::filesystem::absolute(given, ec);
    if (ec) plugin = given;
    // The commands of a worker come on the descriptor after the report's.
    constexpr std::array<int, 5> kept{STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, child_report_fd,
                                      child_report_fd + 1};
    SandboxReport confined =
        confine_before_load(sandbox, plugin, child_report_fd, kept, host_reads);
    ReportWriter protections;
    protections.word(confined.protections.size());
    for (const std::string& name : confined.protections) protections.text(name);
    // Sent before the load, so the parent knows the protections even when the plug-in's load-time
    // code ends the process.
    send_to_parent(child_report_fd, protections.frame(FrameKind::confined));

    Plugin loaded = Plugin::load(plugin);
    ReportWriter digest;
    digest.text(loaded.sha256());
    send_to_parent(child_report_fd, digest.frame(FrameKind::loaded));
    confine_after_load();
    return loaded;
}

std::optional<std::string> violation_message(int wait_status, const JobReport& job,
                                             const SandboxSettings& sandbox) {
    if (!sandbox.enabled) return std::nullopt;
    if (WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGSYS)
        return "the sandbox blocked a system call of the plug-in, which had blocked SIGSYS, so "
               "the call is not known: the process was killed by " +
               signal_description(SIGSYS);
    // The frame and the exit code must agree: a plug-in may exit with that same number by itself,
    // and without the frame there is no call to name.
    if (!job.sandbox_violation || !WIFEXITED(wait_status) ||
        WEXITSTATUS(wait_status) != sandbox_violation_exit_code)
        return std::nullopt;
    return "the sandbox blocked the plug-in's system call " +
           system_call_name(job.sandbox_violation->arch, job.sandbox_violation->number);
}

void rethrow_load_failure(const WorkerReport& worker) {
    // Returns quietly when neither failure was reported, which does not yet mean that the plug-in
    // loaded: the child may have died before it could say anything.
    if (worker.sandbox_failed)
        throw SandboxError(*worker.sandbox_failed + " (--no-sandbox runs the plug-in unconfined)");
    if (worker.load_failed) throw LoadError(*worker.load_failed);
}

}  // namespace kaz_host::detail
