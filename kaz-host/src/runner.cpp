#include "kaz_host/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "child_process.hpp"
#include "child_report.hpp"
#include "kaz_host/boundary.hpp"
#include "kaz_host/host_allocator.hpp"
#include "kaz_host/utf8.hpp"

namespace kaz_host {
namespace {

using namespace detail;

// The allocation-failure function in the child: the request and the allocator's count go
// on the report pipe, then the child ends with its own exit code. No heap: the heap may be
// what failed.
[[noreturn]] void report_out_of_memory(void*, std::uint64_t size, std::uint64_t align) {
    PluginMemory memory = plugin_memory();
    std::uint64_t words[] = {size,
                             align,
                             memory.held,
                             memory.limit.has_value(),
                             memory.limit.value_or(0),
                             memory.refused_by_limit};
    char record[1 + sizeof words];
    record[0] = static_cast<char>(ReportKind::out_of_memory);
    std::memcpy(record + 1, words, sizeof words);
    write_all(child_report_fd, std::string_view(record, sizeof record));
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(out_of_memory_exit_code);
}

ReportWriter run_in_child(const SolveRequest& request) {
    ReportWriter report;
    try {
        Plugin plugin = Plugin::load(request.plugin);
        ReportWriter loaded;
        loaded.byte(static_cast<std::uint8_t>(ReportKind::loaded));
        loaded.text(plugin.sha256());
        write_all(child_report_fd, loaded.bytes());
        ChallengeView view(request.challenge);
        SolutionCollector collector;
        KazSaveSolution callback = collector.callback();

        count_plugin_memory(request.memory_limit_bytes);
        // The text's storage becomes the plug-in's, so it counts against the limit too.
        std::optional<OwnedText> text;
        if (request.hyperparameters) {
            try {
                text.emplace(*request.hyperparameters);
            } catch (const std::bad_alloc&) {
                kaz_host_alloc_error(request.hyperparameters->size(), 1);
            }
        }

        plugin.set_fuel(request.fuel);
        MeterReading before = plugin.read_meters();
        OwnedError error = plugin.solve(view.get(), callback, text ? text->hand_over() : nullptr);
        MeterReading after = plugin.read_meters();

        report.byte(static_cast<std::uint8_t>(ReportKind::ran));
        report.reading(before);
        report.reading(after);
        report.byte(error != nullptr);
        if (error) report.text(error_message(*error));
        report.byte(collector.items().has_value());
        if (collector.items()) {
            report.word(collector.items()->size());
            for (std::uint64_t item : *collector.items()) report.word(item);
        }
    } catch (const LoadError& e) {
        report = ReportWriter();
        report.byte(static_cast<std::uint8_t>(ReportKind::load_failed));
        report.text(e.what());
    }
    return report;
}

[[noreturn]] void child_main(const SolveRequest& request, pid_t parent, const Pipe& report,
                             const Pipe& out, const Pipe& err) {
    // A host that dies must not leave a runaway solve behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    arrange_child_descriptors(report.write.get(), out.write.get(), err.write.get());
    on_allocation_failure(report_out_of_memory, nullptr);
    ReportWriter written = run_in_child(request);
    write_all(child_report_fd, written.bytes());
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}

// Exit code 87 counts as fuel exhaustion only with the line the metering runtime prints
// last: "\nRuntime signature: <decimal>\n" at the very end of standard output.
std::optional<std::uint64_t> printed_signature(std::string_view out_tail) {
    auto at = out_tail.rfind(signature_marker);
    if (at == std::string_view::npos || !out_tail.ends_with('\n')) return std::nullopt;
    std::string_view digits = out_tail.substr(at + signature_marker.size());
    digits.remove_suffix(1);
    std::uint64_t signature = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), signature);
    if (ec != std::errc() || digits.empty() || end != digits.data() + digits.size())
        return std::nullopt;
    return signature;
}

std::string out_of_memory_message(const OutOfMemoryReport& oom) {
    std::string request = "the plug-in's request for " + std::to_string(oom.size) +
                          " bytes (alignment " + std::to_string(oom.align) + ")";
    std::string holding = " while holding " + std::to_string(oom.held) + " bytes";
    if (oom.refused_by_limit && oom.limit)
        return request + holding + " was refused: the memory limit is " +
               std::to_string(*oom.limit) + " bytes";
    return request + holding + " failed: the host allocator could not provide it";
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

SolveOutcome judge(int wait_status, const SolveRequest& request, ChildOutput& output) {
    SolveOutcome outcome;
    if (WIFSIGNALED(wait_status)) {
        read_report(output.report, outcome.plugin_sha256);
        int signal = WTERMSIG(wait_status);
        if (signal == SIGKILL && output.killed_at_deadline) {
            outcome.status = SolveStatus::timeout;
            outcome.error = "the plug-in was still running when the timeout of " +
                            seconds_text(*request.timeout_seconds) +
                            " seconds ran out, and was killed";
            return outcome;
        }
        outcome.error = "the solve process was killed by " + signal_description(signal);
        return outcome;
    }
    int code = WEXITSTATUS(wait_status);
    ChildReport report = read_report(output.report, outcome.plugin_sha256);
    if (code == 0) {
        if (auto* failed = std::get_if<LoadFailedReport>(&report)) throw LoadError(failed->message);
        if (auto* ran = std::get_if<RanReport>(&report)) {
            outcome.status = ran->error ? SolveStatus::error
                             : ran->items ? SolveStatus::solved
                                          : SolveStatus::no_solution;
            outcome.error = valid_utf8(ran->error.value_or(""));
            outcome.items = std::move(ran->items);
            outcome.before = ran->before;
            outcome.after = ran->after;
            outcome.runtime_signature = ran->after.runtime_signature;
            return outcome;
        }
    }
    if (code == KAZ_OUT_OF_FUEL_EXIT_CODE) {
        outcome.runtime_signature = printed_signature(output.out.tail());
        if (outcome.runtime_signature) {
            outcome.status = SolveStatus::out_of_fuel;
            return outcome;
        }
    }
    if (code == out_of_memory_exit_code) {
        if (auto* oom = std::get_if<OutOfMemoryReport>(&report)) {
            outcome.status = SolveStatus::out_of_memory;
            outcome.error = out_of_memory_message(*oom);
            return outcome;
        }
    }
    outcome.error = "the plug-in ended the process with exit code " + std::to_string(code);
    if (code == KAZ_OUT_OF_FUEL_EXIT_CODE)
        outcome.error += ", but its standard output does not end in the runtime signature line";
    return outcome;
}

void check_timeout(const std::optional<double>& seconds) {
    if (seconds && !(*seconds > 0 && *seconds <= max_timeout_seconds))
        throw std::invalid_argument("the timeout must be above 0 and at most " +
                                    seconds_text(max_timeout_seconds) + " seconds, not " +
                                    seconds_text(*seconds));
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
    Pipe out = make_pipe();
    Pipe err = make_pipe();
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
    if (child == 0) child_main(request, parent, report, out, err);
    report.write.reset();
    out.write.reset();
    err.write.reset();

    // Readable once the child has ended. (The system call: this glibc's header for it lacks
    // C linkage.)
    Fd exited(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
    ChildOutput output;
    if (exited.get() < 0) {
        int open_errno = errno;
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        throw std::system_error(open_errno, std::generic_category(),
                                "cannot watch the solve process");
    }
    watch(child, exited, report, out, err, deadline, output);
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    SolveOutcome outcome = judge(wait_status, request, output);
    outcome.child_stdout = valid_utf8(output.out.head());
    outcome.child_stdout_bytes = output.out.bytes();
    outcome.child_stderr = valid_utf8(output.err.head());
    outcome.child_stderr_bytes = output.err.bytes();
    return outcome;
}

std::optional<std::string> run_help(const std::filesystem::path& plugin, std::int64_t fuel) {
    using namespace detail;
    Pipe load_error = make_pipe();
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0)
        throw std::system_error(errno, std::generic_category(), "cannot start the help process");
    if (child == 0) {
        load_error.read.reset();
        int status = 0;
        try {
            Plugin loaded = Plugin::load(plugin);
            loaded.set_fuel(fuel);
            loaded.help();
            status = std::fflush(stdout) == 0 ? 0 : 1;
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
    if (WIFSIGNALED(status)) return "help was killed by " + signal_description(WTERMSIG(status));
    if (WEXITSTATUS(status) == 2 && !why.empty()) throw LoadError(why);
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    if (WEXITSTATUS(status) == 1) return "help's output could not be written";
    return "help ended the process with exit code " + std::to_string(WEXITSTATUS(status));
}

}  // namespace kaz_host
