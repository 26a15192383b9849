#include "kaz_host/runner.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "child_process.hpp"
#include "child_report.hpp"
#include "solve_worker.hpp"

namespace kaz_host {
namespace {

using namespace detail;

// The one instance of a `kaz solve`: the caller's challenge, which the forked worker shares.
class GivenInstance : public InstanceSource {
public:
    explicit GivenInstance(const kaz_challenges::knapsack::Challenge& challenge)
        : challenge_(challenge) {}
    const kaz_challenges::knapsack::Challenge& instance(std::uint64_t,
                                                        nlohmann::ordered_json&) override {
        return challenge_;
    }

private:
    const kaz_challenges::knapsack::Challenge& challenge_;
};

void check_timeout(const std::optional<double>& seconds) {
    if (seconds && !(*seconds > 0 && *seconds <= max_timeout_seconds)) {
        char text[96];
        std::snprintf(text, sizeof text, "the timeout must be above 0 and at most %g seconds, not %g",
                      max_timeout_seconds, *seconds);
        throw std::invalid_argument(text);
    }
}

// Runs `body` on the plug-in, loaded in a child process, and returns the child's wait status.
// Its standard error is this process's, and so is its standard output unless `quiet`.
// Throws LoadError when the child cannot load the plug-in.
int in_plugin_child(const std::filesystem::path& plugin, bool quiet,
                    const std::function<int(const Plugin&)>& body) {
    Pipe load_error = make_pipe();
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0)
        throw std::system_error(errno, std::generic_category(), "cannot start a child process");
    if (child == 0) {
        load_error.read.reset();
        if (quiet) {
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, STDOUT_FILENO);
        }
        int status = 0;
        try {
            Plugin loaded = Plugin::load(plugin);
            status = body(loaded);
        } catch (const LoadError& e) {
            write_all(load_error.write.get(), e.what());
            status = 2;
        }
        _exit(status);
    }
    load_error.write.reset();
    std::string why;
    char buffer[512];
    for (ssize_t n; (n = read(load_error.read.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        why.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2 && !why.empty()) throw LoadError(why);
    return status;
}

}  // namespace

std::string signal_description(int signal) {
    const char* abbreviation = sigabbrev_np(signal);
    std::string text = "signal " + std::to_string(signal) + " (";
    if (abbreviation != nullptr) text += std::string("SIG") + abbreviation + ": ";
    return text + strsignal(signal) + ")";
}

const char* status_name(SolveStatus status) {
    switch (status) {
        case SolveStatus::solved: return "solved";
        case SolveStatus::no_solution: return "no_solution";
        case SolveStatus::error: return "error";
        case SolveStatus::out_of_fuel: return "out_of_fuel";
        case SolveStatus::timeout: return "timeout";
        case SolveStatus::out_of_memory: return "out_of_memory";
        case SolveStatus::crashed: return "crashed";
    }
    return "crashed";
}

SolveOutcome run_solve(const SolveRequest& request) {
    check_timeout(request.timeout_seconds);
    Pipe report = make_pipe();
    Pipe command = make_pipe();
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    // The one instance, and the end of the commands once our end is closed: written now, the
    // child may die before reading it without this process hearing of it.
    const std::uint64_t index = 0;
    write_all(command.write.get(),
              std::string_view(reinterpret_cast<const char*>(&index), sizeof index));
    std::optional<Deadline> deadline;
    if (request.timeout_seconds)
        deadline = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(*request.timeout_seconds));
    // Buffered output would otherwise be written twice, once by each process.
    std::fflush(nullptr);
    pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0)
        throw std::system_error(errno, std::generic_category(), "cannot start the solve process");
    if (child == 0) {
        // A host that dies must not leave a runaway solve behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        arrange_child_descriptors(report.write.get(), command.read.get(), out.write.get(),
                                  err.write.get());
        GivenInstance source(request.challenge);
        solve_worker(request, source);
    }
    report.write.reset();
    command = Pipe();
    out.write.reset();
    err.write.reset();

    Fd exited = exit_watch(child);
    if (exited.get() < 0) {
        int open_errno = errno;
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        throw std::system_error(open_errno, std::generic_category(),
                                "cannot watch the solve process");
    }
    std::string report_bytes;
    Captures captures;
    watch(child, exited, report, out, err, deadline, report_bytes, captures);
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }

    FrameReader frames;
    frames.append(report_bytes);
    WorkerReport worker;
    JobReport job;
    while (std::optional<FrameReader::Frame> frame = frames.next())
        if (!file_frame(*frame, worker, job)) break;
    if (worker.load_failed && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0)
        throw LoadError(*worker.load_failed);
    SolveOutcome outcome = judge(job, wait_status, captures, request.timeout_seconds);
    outcome.plugin_sha256 = worker.plugin_sha256;
    return outcome;
}

void check_plugin(const std::filesystem::path& plugin) {
    int status = in_plugin_child(plugin, true, [](const Plugin&) { return 0; });
    if (WIFSIGNALED(status))
        throw LoadError("plug-in " + plugin.string() + " was killed by " +
                        signal_description(WTERMSIG(status)) + " while it was being loaded");
    if (WEXITSTATUS(status) != 0)
        throw LoadError("loading plug-in " + plugin.string() + " ended the process with exit code " +
                        std::to_string(WEXITSTATUS(status)));
}

std::optional<std::string> run_help(const std::filesystem::path& plugin, std::int64_t fuel) {
    int status = in_plugin_child(plugin, false, [fuel](const Plugin& loaded) {
        loaded.set_fuel(fuel);
        loaded.help();
        return std::fflush(stdout) == 0 ? 0 : 1;
    });
    if (WIFSIGNALED(status)) return "help was killed by " + signal_description(WTERMSIG(status));
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    if (WEXITSTATUS(status) == 1) return "help's output could not be written";
    return "help ended the process with exit code " + std::to_string(WEXITSTATUS(status));
}

}  // namespace kaz_host
